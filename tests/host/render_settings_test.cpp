/*
 * Checks has_render_node against temporary folders that stand in for /dev/dri. An entry named like
 * renderD128 must count, and one that only contains that text must not. A missing path, or a plain
 * file in place of a folder, means no GPU.
 */
#include <fstream>
#include <string>
#include <vector>

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include "host/render_settings.hpp"

namespace vantrel::host {
namespace {

// A stand-in for /dev/dri holding the named entries as plain files.
class DriFolder {
 public:
  // Each entry becomes a one-byte file in a fresh folder made under the temporary directory; the
  // path is copied before g_free releases GLib's string.
  explicit DriFolder(const std::vector<std::string>& entries) {
    char* dir = g_dir_make_tmp("dri-XXXXXX", nullptr);
    path_ = dir;
    g_free(dir);
    for (const auto& e : entries) std::ofstream(path_ + "/" + e).put('x');
  }
  // The entries go first, since g_rmdir removes only an empty folder; if the folder cannot be
  // opened, the loop reads nothing and only the rmdir is tried.
  ~DriFolder() {
    GDir* dir = g_dir_open(path_.c_str(), 0, nullptr);
    while (const char* name = dir ? g_dir_read_name(dir) : nullptr) g_remove((path_ + "/" + name).c_str());
    if (dir) g_dir_close(dir);
    g_rmdir(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(HostRenderSettings, RenderNodeMeansGpu) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    bool render_node;
  };
  const Case cases[] = {
      {"no devices", {}, false},
      {"display controller only", {"card0"}, false},
      {"a render node", {"renderD128"}, true},
      {"a render node beside its card", {"card1", "renderD129", "by-path"}, true},
      {"a name that only contains render", {"xrenderD128"}, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    DriFolder dri(tc.entries);
    EXPECT_EQ(has_render_node(dri.path()), tc.render_node);
  }
}

TEST(HostRenderSettings, MissingFolderMeansNoGpu) {
  EXPECT_FALSE(has_render_node("/nonexistent/dri"));
  DriFolder dri({"card0"});
  EXPECT_FALSE(has_render_node(dri.path() + "/card0"));  // a file, not a folder
}

}  // namespace
}  // namespace vantrel::host
