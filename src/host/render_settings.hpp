#pragma once
// How WebKit draws the page. Accelerated compositing pays off with a GPU; without one, Mesa runs
// every GL call on the CPU and compositing a page like ours costs more than painting it directly.
//
// Flow: the builder calls apply_render_settings(view) once, before the page loads.
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace vantrel::host {

// Whether `dri_dir` (normally /dev/dri) holds a DRM render node this process may open: the
// device WebKit renders on when the machine has a GPU.
bool has_render_node(const std::string& dri_dir);

// With a GPU, WebKit's own choice (accelerated compositing); without one, none.
void apply_render_settings(WebKitWebView* view);

}  // namespace vantrel::host
