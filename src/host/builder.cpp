// Building the host application: GTK, the webview's data and web context, the bridge's content
// manager, the view, the window, then the page. Each step on the main thread, in this order.
#include "host/app.hpp"

#include <cerrno>
#include <chrono>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "common/log.hpp"

#include "host/app_impl.hpp"
#include "host/app_scheme.hpp"
#include "host/bridge_script.hpp"
#include "host/context_menu.hpp"
#include "host/glib_log.hpp"
#include "host/host_handles.hpp"
#include "host/navigation.hpp"
#include "host/page_calls.hpp"
#include "host/render_settings.hpp"
#include "host/serve.hpp"

namespace vantrel::host {
namespace {

using Built = Result<std::unique_ptr<App>, std::string>;

// Forwarding is installed before gtk_init_check so that records logged while GTK starts are
// forwarded too. The window list is checked only after GTK starts, and make_impl uses only its
// first entry.
Status start_gtk(const AppContext& context) {
  install_glib_log_forwarding();
  if (!gtk_init_check(nullptr, nullptr))
    return err(std::string("GTK could not be initialised (no display?)"));
  if (context.config.windows.empty()) return err(std::string("no window is configured"));
  return {};
}

std::shared_ptr<App::Impl> make_impl(AppContext context, CommandHandler handler, SetupHook setup,
                                     PageRestarts restarts) {
  // window_config is copied before context is moved into impl, because it is read from
  // context.config. The window and app handles get the impl, and the main thread's event sink is
  // set to it so that the back end's event batches reach deliver.
  auto impl = std::make_shared<App::Impl>();
  impl->restarts = restarts;
  impl->window_config = context.config.windows.front();
  impl->context = std::move(context);
  impl->handler = std::move(handler);
  impl->setup = std::move(setup);
  impl->main_window = std::make_shared<HostWindow>(impl->window_config.label, impl);
  impl->app_handle = std::make_shared<HostHandle>(impl);
  impl->main->set_event_sink(impl);
  return impl;
}

// The webview's persistent data under the user's data folder, named by the identifier, and the
// web context that serves the app:// scheme.
Status create_web_context(const std::shared_ptr<App::Impl>& impl) {
  // For example, an identifier of org.sample.tape puts the data in <user data dir>/org.sample.tape
  // and the cache in its cache subfolder. Creating the cache folder with parents creates data_dir
  // too, with mode 0700 for both.
  impl->data_dir = std::string(g_get_user_data_dir()) + "/" + impl->context.config.identifier;
  std::string cache_dir = impl->data_dir + "/cache";
  if (g_mkdir_with_parents(cache_dir.c_str(), 0700) != 0) {
    return err("cannot create the data folder " + impl->data_dir + ": " + g_strerror(errno));
  }
  impl->data_manager = webkit_website_data_manager_new("base-data-directory", impl->data_dir.c_str(),
                                                       "base-cache-directory", cache_dir.c_str(), nullptr);
  impl->web_context = webkit_web_context_new_with_website_data_manager(impl->data_manager);
  // The scheme registration holds its own heap weak pointer, freed by delete_weak_notify, so a
  // request that arrives after the host is gone finds it expired.
  webkit_web_context_register_uri_scheme(impl->web_context, APP_SCHEME.data(), on_app_request, weak_of(impl),
                                         delete_weak_notify);
  return {};
}

// The bridge: its page script (when the page is given the global API) and its message handler.
void create_content_manager(const std::shared_ptr<App::Impl>& impl) {
  impl->content = webkit_user_content_manager_new();
  // The bridge script is added only when the global script API is configured, but the message
  // handler and its signal are registered either way.
  if (impl->context.config.global_script_api) {
    std::string source(BRIDGE_SCRIPT);
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(impl->content, script);
    webkit_user_script_unref(script);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(impl->content,
                                                                         BRIDGE_MESSAGE_HANDLER, nullptr);
  // The detail after :: limits the callback to messages sent to the bridge's handler name.
  std::string signal = std::string("script-message-with-reply-received::") + BRIDGE_MESSAGE_HANDLER;
  g_signal_connect_data(impl->content, signal.c_str(), G_CALLBACK(on_script_message), weak_of(impl),
                        delete_weak, GConnectFlags{});
}

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was terminated on request";
  }
  // Returned for any reason that the switch above does not list.
  return "ended";
}

// The page is gone but the window would go on showing its last frame: load it again, and it starts
// up as a fresh page does. Its calls still pending are dropped with the old page's life.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto impl = static_cast<std::weak_ptr<App::Impl>*>(data)->lock();
  // A destroyed window leaves view null, so a late signal from that view is ignored.
  if (!impl || impl->view != view) return;
  // Replacing page_life releases the old page's pointer, so replies still held for the dead page
  // find it gone and are dropped.
  impl->page_life = std::make_shared<const bool>(true);
  const char* what = termination_text(reason);
  // The restart budget decides with the current time. When it is spent, the failure is recorded
  // and the loop is quit, so run ends with that reason.
  if (impl->restarts.may_reload(PageRestarts::Clock::now())) {
    log::gui().error("The page's web process {}; loading the page again", what);
    webkit_web_view_load_uri(view, page_uri(impl->window_config.url).c_str());
    return;
  }
  // The duration is cast down to whole seconds: a window of 90 s with a limit of 3 gives "the
  // page's web process ended 3 times within 90 s", and 1500 ms shows as 1 s.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(impl->restarts.within()).count();
  log::gui().error("The page's web process {}: {} times within {} s, giving up", what, impl->restarts.limit(),
                   seconds);
  impl->failure =
      fmt::format("the page's web process ended {} times within {} s", impl->restarts.limit(), seconds);
  if (impl->loop) g_main_loop_quit(impl->loop);
}

// The one place where the view is configured: its settings, its navigation policy, its context menu and
// what happens when its web process ends.
void create_view(const std::shared_ptr<App::Impl>& impl) {
  impl->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl->web_context,
                                            "user-content-manager", impl->content, nullptr));
  apply_render_settings(impl->view);
  // These handlers take no data; only web-process-terminated needs the host, which it reaches
  // through a weak pointer.
  g_signal_connect(impl->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(impl->view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(impl->view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect_data(impl->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                        weak_of(impl), delete_weak, GConnectFlags{});
}

void on_destroy(GtkWidget*, gpointer data) {
  auto impl = static_cast<std::weak_ptr<App::Impl>*>(data)->lock();
  if (!impl) return;
  // Clearing window and view makes is_main false and makes the terminated handler ignore the view.
  // The loop is quit only when one was created.
  impl->window_open = false;
  impl->window = nullptr;
  impl->view = nullptr;
  if (impl->loop) g_main_loop_quit(impl->loop);
}

void set_icon(GtkWindow* window, const Icon& icon) {
  // The icon is set only when rgba holds exactly width × height × 4 bytes (a 32×32 icon needs
  // 4096). A zero width or a wrong length leaves the window without it. Rows are width × 4 bytes,
  // with 8 bits per channel and alpha.
  if (icon.width > 0 && icon.rgba.size() == static_cast<std::size_t>(icon.width * icon.height * 4)) {
    GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                  icon.height, icon.width * 4);
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(pixels);
  }
}

// The configured main window around the view; destroying it ends the loop.
void create_window(const std::shared_ptr<App::Impl>& impl) {
  const auto& wc = impl->window_config;
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  impl->window = GTK_WIDGET(window);
  gtk_window_set_title(window, wc.title.c_str());
  gtk_window_set_default_size(window, wc.width, wc.height);
  // Hints are set only when either minimum is configured; the one that is missing becomes 0.
  if (wc.min_width || wc.min_height) {
    GdkGeometry hints{};
    hints.min_width = wc.min_width.value_or(0);
    hints.min_height = wc.min_height.value_or(0);
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(window, wc.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(window, wc.decorations ? TRUE : FALSE);
  gtk_window_set_keep_above(window, wc.always_on_top ? TRUE : FALSE);
  set_icon(window, impl->context.default_window_icon);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(impl->view));
  g_signal_connect_data(window, "destroy", G_CALLBACK(on_destroy), weak_of(impl), delete_weak,
                        GConnectFlags{});
  // Marked open only after the destroy handler is connected, so on_destroy is what clears it
  // again.
  impl->window_open = true;
}

void load_page(App::Impl& impl) {
  // The window is shown only when it is configured visible. The loop is created here but not run;
  // on_destroy and the terminated handler quit it only once it exists.
  webkit_web_view_load_uri(impl.view, page_uri(impl.window_config.url).c_str());
  if (impl.window_config.visible) gtk_widget_show_all(impl.window);
  impl.loop = g_main_loop_new(nullptr, FALSE);
}

}  // namespace

// Each setter stores its value for build and returns the builder, so calls can be chained.
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::page_restarts(PageRestarts restarts) {
  restarts_ = restarts;
  return *this;
}

Built Builder::build(AppContext context) {
  // The order is required: the view needs the web context and the content manager, the window
  // needs the view, and load_page needs both. A failure before the window exists returns the
  // error, and impl is released.
  if (auto started = start_gtk(context); !started) return err(std::move(started).error());
  auto impl = make_impl(std::move(context), std::move(handler_), std::move(setup_), restarts_);
  if (auto made = create_web_context(impl); !made) return err(std::move(made).error());
  create_content_manager(impl);
  create_view(impl);
  create_window(impl);
  load_page(*impl);
  return std::make_unique<App>(std::move(impl));
}

}  // namespace vantrel::host
