/*
 * Parses the client's opening bytes: the four-byte API prefix, then one length-prefixed text
 * giving a version range and optional connect options. ClientStream feeds bytes to the decoder
 * until it yields, then hands any extra bytes to the frame reader, and next() returns the
 * handshake text as the first frame before the message frames, each with a rising index.
 * decode_start_api and negotiate_version interpret what follows.
 */
#include "proto/handshake.hpp"

#include <algorithm>

#include "ibkr/wire/frame_length.hpp"
#include "ibkr/wire/message_ids.hpp"
#include "ibkr/wire/field_reader.hpp"

namespace vantrel::gateway_proto {
using ibkr::Error;

ibkr::Result<std::optional<ClientHandshake>> HandshakeDecoder::feed(std::string_view bytes) {
  buf_.append(bytes);
  // Once done, feed only buffers bytes and reports nothing new.
  if (done_) return std::optional<ClientHandshake>{};
  static constexpr std::string_view prefix("API\0", 4);
  // Only bytes present so far are compared, so a partial prefix waits and a wrong first byte fails
  // at once.
  const std::size_t have = std::min(buf_.size(), prefix.size());
  if (std::string_view(buf_).substr(0, have) != prefix.substr(0, have)) {
    return vantrel::err(Error::plain("handshake does not start with API"));
  }
  constexpr std::size_t head = prefix.size() + ibkr::FRAME_LENGTH_SIZE;
  if (buf_.size() < head) return std::optional<ClientHandshake>{};
  const std::size_t len = ibkr::decode_frame_length(buf_.data() + prefix.size());
  // A length above 4096 is refused before waiting for that many bytes, so a bad length cannot make
  // the buffer grow.
  if (len > 4096) return vantrel::err(Error::plain("handshake frame too long"));
  if (buf_.size() < head + len) return std::optional<ClientHandshake>{};
  std::string_view text(buf_.data() + head, len);
  // "v<min>..<max>" and optionally a blank and connect options.
  ClientHandshake hs;
  hs.text = std::string(text);
  // Example: "v100..187 opts" keeps "opts" as options and leaves "v100..187" for the range.
  if (const auto blank = text.find(' '); blank != std::string_view::npos) {
    hs.options = std::string(text.substr(blank + 1));
    text = text.substr(0, blank);
  }
  const auto dots = text.find("..");
  if (text.empty() || text[0] != 'v' || dots == std::string_view::npos) {
    return vantrel::err(Error::plain("handshake has no version range: " + std::string(text)));
  }
  // For "v100..187" the dots are at 4, so substr(1, 3) is "100" and hi is "187".
  auto lo = ibkr::parse_int32(text.substr(1, dots - 1));
  auto hi = ibkr::parse_int32(text.substr(dots + 2));
  if (!lo || !hi) return vantrel::err(Error::plain("handshake has no version range: " + std::string(text)));
  hs.min_version = *lo;
  hs.max_version = *hi;
  // Only the handshake is consumed; later bytes stay for take_remainder.
  buf_.erase(0, head + len);
  done_ = true;
  return std::optional<ClientHandshake>{hs};
}

std::string HandshakeDecoder::take_remainder() {
  std::string out;
  out.swap(buf_);
  return out;
}

void ClientStream::feed(std::string_view bytes) {
  if (past_handshake_) {
    frames_.feed(bytes);
    return;
  }
  // After a failure, bytes are dropped and every next() returns the kept error.
  if (failed_) return;
  auto hs = handshake_.feed(bytes);
  if (!hs) {
    failed_ = std::move(hs).error();
  } else if (*hs) {
    past_handshake_ = true;
    // The handshake becomes a frame of its own, queued ahead of any message.
    version_frame_ = ClientFrame{index_++, (*hs)->text, ibkr::split_body((*hs)->text)};
    frames_.feed(handshake_.take_remainder());
  }
}

ibkr::Result<std::optional<ClientFrame>> ClientStream::next() {
  if (failed_) return vantrel::err(*failed_);
  if (version_frame_) {
    std::optional<ClientFrame> out;
    out.swap(version_frame_);
    return out;
  }
  if (!past_handshake_) return std::optional<ClientFrame>{};
  auto body = frames_.next();
  if (!body) return vantrel::err(std::move(body).error());
  if (!*body) return std::optional<ClientFrame>{};
  auto fields = ibkr::split_body(**body);
  return std::optional<ClientFrame>{ClientFrame{index_++, std::move(**body), std::move(fields)}};
}

ibkr::Result<StartApi> decode_start_api(const std::vector<std::string>& fields) {
  ibkr::FieldReader m(fields, 0);
  auto id = m.next_int();
  if (!id) return vantrel::err(std::move(id).error());
  if (*id != ibkr::msg::START_API) return vantrel::err(Error::unexpected_response(m.render()));
  m.skip();  // version
  auto cid = m.next_int();
  if (!cid) return vantrel::err(std::move(cid).error());
  StartApi out;
  out.client_id = *cid;
  // Capabilities are the field after the client id, taken only when the frame has one.
  if (m.position() < m.size()) out.capabilities = m.field(m.position());
  return out;
}

std::optional<int> negotiate_version(const ClientHandshake& hs, int server_max) {
  // Example: a client range 100..187 against a server maximum of 176 gives 176; a server maximum
  // of 90 gives none.
  const int v = std::min(hs.max_version, server_max);
  if (v < hs.min_version) return std::nullopt;
  return v;
}

}  // namespace vantrel::gateway_proto
