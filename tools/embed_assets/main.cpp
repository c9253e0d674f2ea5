// Build step: embeds the page files, Brotli-compressed, with their policy hashes, as a C++ table.
// Usage: embed_assets <output.cpp> <function name> <source folder> <file>...
#include <cstdio>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "embed_core.hpp"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: embed_assets <output.cpp> <function> <folder> <file>...\n");
    return 2;
  }
  try {
    std::vector<std::string> names(argv + 4, argv + argc);
    auto set = vantrel::embed::build_asset_set(argv[3], names);
    std::string source = vantrel::embed::generate_source(set, argv[2]);
    std::string tmp = std::string(argv[1]) + ".tmp";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << source;
      if (!out.flush()) throw std::runtime_error("cannot write " + tmp);
    }
    if (std::rename(tmp.c_str(), argv[1]) != 0)
      throw std::runtime_error("cannot write " + std::string(argv[1]));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "embed_assets: %s\n", e.what());
    return 1;
  }
  return 0;
}
