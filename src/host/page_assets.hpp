#pragma once
// The page files embedded in the executable, compressed, with the script hashes of their policy.
// The table itself is generated at build time by tools/embed_assets; nothing here reads a disk.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::host {

enum class HashKind { script, style };

// One content-security-policy source expression: "'sha256-<44 Base64 characters>'".
struct PolicyHash {
  HashKind kind;
  std::string_view source;

  bool operator==(const PolicyHash&) const = default;
};

struct AssetFile {
  std::string_view key;                   // "/index.html": exact, case-sensitive
  std::span<const unsigned char> brotli;  // the stored bytes
  std::size_t size;                       // length once decompressed
};

struct PageHashEntry {
  std::string_view key;
  std::span<const PolicyHash> hashes;
};

// Static, read-only data; copying the record copies views only.
struct PageAssets {
  std::span<const AssetFile> files;
  std::span<const PolicyHash> common_hashes;
  std::span<const PageHashEntry> page_hashes;

  void setup() const {}
  // The decompressed bytes under `key`, decompressed anew on every call; none when absent.
  std::optional<std::string> get(std::string_view key) const;
  std::span<const AssetFile> list() const { return files; }
  // The common hashes followed by those of `page_key`'s own inline scripts.
  std::vector<PolicyHash> hashes(std::string_view page_key) const;
};

// The table generated from ui/src.
const PageAssets& embedded_page_assets();

}  // namespace vantrel::host
