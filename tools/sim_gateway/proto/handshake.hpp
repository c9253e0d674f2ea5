#pragma once
// Server side of the connect: the client's opening bytes and its start-API message.
//
// Flow: feed() every chunk the client sends until it yields the handshake; bytes after it (the start-API
// message and requests) are kept and handed back by take_remainder(), to be fed to a FrameReader.
// ClientStream does both for a whole connection.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ibkr/error.hpp"
#include "ibkr/wire/frame_reader.hpp"

namespace vantrel::gateway_proto {

struct ClientHandshake {
  int min_version = 0;
  int max_version = 0;
  std::string options;  // text after the version range, e.g. connect options; usually empty
  std::string text;     // the version frame's body as sent
};

class HandshakeDecoder {
 public:
  // nullopt: need more bytes. Error: the bytes are no handshake ("API\0" missing, bad range, frame too
  // large).
  ibkr::Result<std::optional<ClientHandshake>> feed(std::string_view bytes);
  std::string take_remainder();

 private:
  std::string buf_;
  bool done_ = false;
};

// One frame a client sent: frame 0 is the handshake's version frame, frame 1 its start-API message.
struct ClientFrame {
  std::size_t index = 0;
  std::string body;
  std::vector<std::string> fields;
};

// Everything a client sends on one connection, as frames.
//
// Flow: feed() every chunk the socket gave, then next() until it yields nullopt. An error (no handshake,
// a frame too long) ends the stream; it is returned again on every later call.
class ClientStream {
 public:
  void feed(std::string_view bytes);
  ibkr::Result<std::optional<ClientFrame>> next();

 private:
  HandshakeDecoder handshake_;
  std::optional<ClientFrame> version_frame_;  // decoded, not yet returned
  bool past_handshake_ = false;
  std::optional<ibkr::Error> failed_;
  ibkr::FrameReader frames_;
  std::size_t index_ = 0;
};

// The start-API message (71): "71", version, client id, optional capabilities.
struct StartApi {
  std::int32_t client_id = 0;
  std::optional<std::string> capabilities;
};
ibkr::Result<StartApi> decode_start_api(const std::vector<std::string>& fields);

// The highest version both sides speak, or none when the ranges do not meet.
std::optional<int> negotiate_version(const ClientHandshake& hs, int server_max);

}  // namespace vantrel::gateway_proto
