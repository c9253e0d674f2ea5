/*
 * Finds embedded page files by exact key, decompressing them on each request, and gathers a page's
 * policy hashes.
 */
#include "host/page_assets.hpp"

#include <cstdint>

#include <brotli/decode.h>

namespace vantrel::host {

std::optional<std::string> PageAssets::get(std::string_view key) const {
  for (const auto& file : files) {
    if (file.key != key) continue;
    // The buffer is sized to the recorded length, and any decoder error or differing decoded
    // length returns none.
    std::string out(file.size, '\0');
    std::size_t decoded = out.size();
    auto* dest = reinterpret_cast<std::uint8_t*>(out.data());
    if (BrotliDecoderDecompress(file.brotli.size(), file.brotli.data(), &decoded, dest) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != file.size) {
      return std::nullopt;  // the build step produced it, so this means a corrupt executable
    }
    return out;
  }
  return std::nullopt;
}

std::vector<PolicyHash> PageAssets::hashes(std::string_view page_key) const {
  std::vector<PolicyHash> out(common_hashes.begin(), common_hashes.end());
  // Every entry with this key adds its hashes, and duplicates are kept.
  for (const auto& page : page_hashes) {
    if (page.key == page_key) out.insert(out.end(), page.hashes.begin(), page.hashes.end());
  }
  return out;
}

}  // namespace vantrel::host
