#pragma once
// Server side of the connect: the client's opening bytes and its start-API message.
//
// Flow: feed() every chunk the client sends until it yields the handshake; bytes after it (the start-API
// message and requests) are kept and handed back by take_remainder(), to be fed to a FrameReader.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ibkr/error.hpp"

namespace vantrel::gateway_proto {

struct ClientHandshake {
  int min_version = 0;
  int max_version = 0;
  std::string options;  // text after the version range, e.g. connect options; usually empty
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

// The start-API message (71): "71", version, client id, optional capabilities.
struct StartApi {
  std::int32_t client_id = 0;
  std::optional<std::string> capabilities;
};
ibkr::Result<StartApi> decode_start_api(const std::vector<std::string>& fields);

// The highest version both sides speak, or none when the ranges do not meet.
std::optional<int> negotiate_version(const ClientHandshake& hs, int server_max);

}  // namespace vantrel::gateway_proto
