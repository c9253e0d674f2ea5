// The incoming byte stream: frame splitting in arbitrary chunks, then body splitting and routing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ibkr/wire/frame_reader.hpp"
#include "ibkr/wire/response.hpp"
#include "ibkr/wire/routing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the chunk size, so every way of splitting the stream gets exercised.
  const std::size_t chunk = 1 + data[0] % 64;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  vantrel::ibkr::FrameReader reader;
  for (std::size_t off = 0; off < bytes.size(); off += chunk) {
    reader.feed(bytes.substr(off, chunk));
    for (;;) {
      auto frame = reader.next();
      if (!frame.ok() || !frame->has_value()) break;
      auto fields = vantrel::ibkr::split_body(**frame);
      vantrel::ibkr::ResponseMessage msg(std::move(fields), 100 + data[0] % 101);
      (void)vantrel::ibkr::routed_request_id(msg);
      (void)msg.render();
    }
  }
  return 0;
}
