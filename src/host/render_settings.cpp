/*
 * Turns WebKit's hardware acceleration off when no usable DRM render node is found, and leaves
 * WebKit's own setting untouched otherwise.
 */
#include "host/render_settings.hpp"

#include <dirent.h>
#include <unistd.h>

#include <string_view>

#include <webkit2/webkit2.h>

namespace vantrel::host {

bool has_render_node(const std::string& dri_dir) {
  DIR* dir = opendir(dri_dir.c_str());
  if (!dir) return false;
  bool found = false;
  while (const dirent* entry = readdir(dir)) {
    if (!std::string_view(entry->d_name).starts_with("renderD")) continue;
    // A node counts only if this process may both read and write it; the first such node ends the
    // scan, and an unopenable directory counts as none.
    if (access((dri_dir + "/" + entry->d_name).c_str(), R_OK | W_OK) == 0) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

void apply_render_settings(WebKitWebView* view) {
  if (!has_render_node("/dev/dri")) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
}

}  // namespace vantrel::host
