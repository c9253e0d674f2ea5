#pragma once
// The asset tables the host tests read, and the files they were built from.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/page_assets.hpp"

namespace vantrel::host {
const PageAssets& placeholder_page_assets();
}

namespace vantrel::testing {

struct PageTable {
  std::string name;
  const host::PageAssets* assets;
  std::string dir;         // the folder the build step read
  bool has_inline_script;  // the placeholder page has one hashed inline script; the real page none
};

inline std::vector<PageTable> page_tables() {
  std::vector<PageTable> out{
      {"placeholder", &host::placeholder_page_assets(), ORIEL_SOURCE_DIR "/tests/host/page", true}};
  out.push_back({"embedded", &host::embedded_page_assets(), ORIEL_SOURCE_DIR "/ui/src", false});
  return out;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace vantrel::testing
