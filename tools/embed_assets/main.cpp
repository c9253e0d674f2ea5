// Build step: embeds the page files, Brotli-compressed, with their policy hashes, as a C++ table; or
// one text file as it is.
// Usage: embed_assets <output.cpp> <function name> <source folder> <file>...
//        embed_assets --text <output.cpp> <variable name> <file>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "embed_core.hpp"

namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Through a temporary file, so that a failed run never leaves half a source behind.
void write_source(const std::string& path, const std::string& source) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << source;
    if (!out.flush()) throw std::runtime_error("cannot write " + tmp);
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  const bool text_mode = argc > 1 && std::string(argv[1]) == "--text";
  if (text_mode ? argc != 5 : argc < 5) {
    std::fprintf(stderr,
                 "usage: embed_assets <output.cpp> <function> <folder> <file>...\n"
                 "       embed_assets --text <output.cpp> <variable> <file>\n");
    return 2;
  }
  try {
    if (text_mode) {
      write_source(argv[2], vantrel::embed::generate_text_source(read_text(argv[4]), argv[3]));
      return 0;
    }
    std::vector<std::string> names(argv + 4, argv + argc);
    auto set = vantrel::embed::build_asset_set(argv[3], names);
    write_source(argv[1], vantrel::embed::generate_source(set, argv[2]));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "embed_assets: %s\n", e.what());
    return 1;
  }
  return 0;
}
