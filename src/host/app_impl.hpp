#pragma once
// The host's state behind App, shared by the files that make up the host: the builder, the
// main-thread operations, the cross-thread handles and the WebKit callbacks.
//
// GTK's headers come last, and a file that needs RapidJSON or Boost includes them before this header, for
// X11's macros (Bool): see common/workarounds.hpp.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/app.hpp"
#include "host/main_thread.hpp"
#include "host/page_restarts.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace vantrel::host {

inline constexpr const char* WINDOW_CLOSED = "the window is closed";
inline constexpr const char* APP_ENDED = "the application is no longer running";
inline constexpr const char* EVENT_NOT_UTF8 = "the event is not valid UTF-8";
inline constexpr const char* TITLE_NOT_UTF8 = "the title is not valid UTF-8";

// GLib and GTK take only valid UTF-8, and their C strings end at a NUL; texts from the page (JSON may
// hold a lone surrogate) and from the back end are checked before they reach them.
bool is_glib_text(std::string_view text);

// X takes a title of 8 MiB but ends the program with BadLength at 16 MiB; real titles are short.
inline constexpr std::size_t MAX_TITLE_BYTES = 64 * 1024;
inline constexpr const char* TITLE_TOO_LONG = "the title is too long (at most 65536 bytes)";
// Whether the window may be given `title`: valid UTF-8 within MAX_TITLE_BYTES.
Status check_title(std::string_view title);

class HostWindow;
class HostHandle;

struct App::Impl final : HostEnvironment, EventSink, std::enable_shared_from_this<App::Impl> {
  AppContext context;
  WindowConfig window_config;
  CommandHandler handler;
  SetupHook setup;
  std::shared_ptr<MainThread> main = MainThread::create();
  std::string data_dir;

  // Main thread only.
  GMainLoop* loop = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* web_context = nullptr;
  WebKitWebsiteDataManager* data_manager = nullptr;
  WebKitUserContentManager* content = nullptr;
  bool setup_done = false;
  PageRestarts restarts;
  // Lives as long as the page's current web process: a reply held for a page that has died is
  // dropped instead of handed to WebKit.
  std::shared_ptr<const bool> page_life = std::make_shared<const bool>(true);
  // Why the loop was ended, when it was not by closing the window.
  std::optional<std::string> failure;

  std::atomic<bool> window_open{false};
  std::shared_ptr<HostWindow> main_window;
  std::shared_ptr<HostHandle> app_handle;

  // HostEnvironment, on the main thread.
  Status emit(std::string_view event, std::string json) override;
  // EventSink: the batches of the back end's events, one script call each.
  void deliver(std::vector<PageEvent> events) override;
  Status set_title(const std::string& label, std::string title) override;
  Status set_always_on_top(const std::string& label, bool enabled) override;
  Status close(const std::string& label) override;

  bool is_main(const std::string& label) const { return window && label == window_config.label; }
  // Closes the main window when run (on the main thread), if it is still open.
  std::function<void()> closer();
  void destroy_native();
  // One script call that hands `events` to the page's listeners; `counted` of them are reported
  // done to the main thread once the page has run it.
  void call_deliver(const std::vector<PageEvent>& events, std::size_t counted);
};

// GLib callbacks reach the host through a weak pointer of their own on the heap, deleted with the
// signal connection or the scheme registration that holds it.
gpointer weak_of(const std::shared_ptr<App::Impl>& impl);
void delete_weak(gpointer data, GClosure*);
void delete_weak_notify(gpointer data);

}  // namespace vantrel::host
