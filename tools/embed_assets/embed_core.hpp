#pragma once
// Pure pieces of the asset build step, kept apart from its command line so tests can reach them.
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::embed {

// Every CR LF pair becomes one LF; a lone CR is kept (it is not a CR LF line end).
std::string crlf_to_lf(std::string_view text);

// Every CR LF pair and every lone CR becomes one LF, as an HTML parser reads the document.
std::string html_line_ends(std::string_view text);

// "'sha256-<standard Base64 of the SHA-256 digest>'" over `bytes` as given.
std::string sha256_source(std::string_view bytes);

// The policy source of a script file: the digest of its text with CR LF normalised to LF.
inline std::string script_file_source(std::string_view text) { return sha256_source(crlf_to_lf(text)); }

// The texts of the document's inline scripts (script elements without a src attribute), in
// document order, as the parser delivers them.
std::vector<std::string> inline_scripts(std::string_view html);

std::string brotli_compress(std::string_view bytes);

struct EmbeddedFile {
  std::string key;         // "/index.html"
  std::string stored;      // the bytes as served
  std::string compressed;  // Brotli
};

struct PageHashList {
  std::string key;
  std::vector<std::string> script_sources;
};

struct AssetSet {
  std::vector<EmbeddedFile> files;
  std::vector<std::string> common_script_sources;
  std::vector<PageHashList> page_hashes;
};

// Reads the named files of `dir` and builds everything the generated table holds.
// HTML files are stored as their source text with LF line ends (the scan for inline scripts does
// not rewrite them); other files byte for byte.
AssetSet build_asset_set(const std::string& dir, const std::vector<std::string>& names);

// C++ source defining `const PageAssets& <function_name>()` in namespace vantrel::host.
std::string generate_source(const AssetSet& set, std::string_view function_name);

// C++ source defining `extern const std::string_view <variable_name>` in namespace vantrel::host: the
// bytes of `text` as given, uncompressed (a script the host injects, not a file it serves).
std::string generate_text_source(std::string_view text, std::string_view variable_name);

}  // namespace vantrel::embed
