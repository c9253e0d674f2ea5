// Boost (and anything else that may use the name Bool) before the X11-based GTK headers.
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "host/app.hpp"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/bridge_script.hpp"
#include "host/glib_log.hpp"
#include "host/main_thread.hpp"
#include "host/serve.hpp"

namespace vantrel::host {

namespace asio = boost::asio;
using Reply = Result<std::string, std::string>;

namespace {
constexpr const char* WINDOW_CLOSED = "the window is closed";
constexpr const char* APP_ENDED = "the application is no longer running";
}  // namespace

class HostWindow;
class HostHandle;

struct App::Impl final : HostEnvironment, std::enable_shared_from_this<App::Impl> {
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

  std::atomic<bool> window_open{false};
  std::shared_ptr<HostWindow> main_window;
  std::shared_ptr<HostHandle> app_handle;

  // HostEnvironment, on the main thread.
  Status emit(std::string_view event, std::string json) override;
  Status set_title(const std::string& label, std::string title) override;
  Status set_always_on_top(const std::string& label, bool enabled) override;
  Status close(const std::string& label) override;

  bool is_main(const std::string& label) const { return window && label == window_config.label; }
  void destroy_native();
};

namespace {

// Carries `f(impl)` out on the main thread and completes on the awaiting coroutine's executor.
// GCC 12: deliberately not a coroutine itself; see common/workarounds.hpp.
template <class F>
struct OnMain {
  std::weak_ptr<App::Impl> weak;
  F f;

  template <class Handler>
  void operator()(Handler handler) {
    auto work =
        asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    auto held = std::make_shared<Handler>(std::move(handler));
    auto complete = [held, work](Status s) {
      asio::post(work, [held, s = std::move(s)]() mutable { std::move (*held)(std::move(s)); });
    };
    auto impl = weak.lock();
    if (!impl) return complete(err(std::string(APP_ENDED)));
    bool posted = impl->main->post([weak = weak, f = f, complete]() mutable {
      auto impl = weak.lock();
      complete(impl ? f(*impl) : Status(err(std::string(APP_ENDED))));
    });
    if (!posted) complete(err(std::string(APP_ENDED)));
  }
};

template <class F>
asio::awaitable<Status> on_main(std::weak_ptr<App::Impl> weak, F f) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(Status)>(
      OnMain<F>{std::move(weak), std::move(f)}, asio::use_awaitable);
}

}  // namespace

class HostWindow final : public shell::Window {
 public:
  HostWindow(std::string label, std::weak_ptr<App::Impl> impl)
      : label_(std::move(label)), impl_(std::move(impl)) {}

  std::string label() const override { return label_; }

  Status set_title(std::string title) override {
    auto impl = impl_.lock();
    if (!impl) return err(std::string(APP_ENDED));
    bool posted = impl->main->post([weak = impl_, label = label_, title = std::move(title)]() mutable {
      if (auto impl = weak.lock()) (void)impl->set_title(label, std::move(title));
    });
    if (!posted) return err(std::string(APP_ENDED));
    return {};
  }

  asio::awaitable<Status> set_always_on_top(bool enabled) override {
    return on_main(
        impl_, [label = label_, enabled](App::Impl& impl) { return impl.set_always_on_top(label, enabled); });
  }

  asio::awaitable<Status> close() override {
    return on_main(impl_, [label = label_](App::Impl& impl) { return impl.close(label); });
  }

 private:
  std::string label_;
  std::weak_ptr<App::Impl> impl_;
};

class HostHandle final : public shell::AppHandle {
 public:
  explicit HostHandle(std::weak_ptr<App::Impl> impl) : impl_(std::move(impl)) {}

  Status emit(std::string_view event, std::string json) override {
    if (!g_utf8_validate(json.data(), static_cast<gssize>(json.size()), nullptr) ||
        !g_utf8_validate(event.data(), static_cast<gssize>(event.size()), nullptr)) {
      return err(std::string("the event is not valid UTF-8"));
    }
    auto impl = impl_.lock();
    if (!impl) return err(std::string(APP_ENDED));
    bool posted =
        impl->main->post([weak = impl_, name = std::string(event), json = std::move(json)]() mutable {
          if (auto impl = weak.lock()) (void)impl->emit(name, std::move(json));
        });
    if (!posted) return err(std::string(APP_ENDED));
    return {};
  }

  std::shared_ptr<shell::Window> main_window() override {
    auto impl = impl_.lock();
    if (!impl || !impl->window_open.load()) return nullptr;
    return impl->main_window;
  }

 private:
  std::weak_ptr<App::Impl> impl_;
};

// ---- the pieces that run on the main thread ---------------------------------------------------

Status App::Impl::emit(std::string_view event, std::string json) {
  if (!view) return err(std::string(WINDOW_CLOSED));
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(std::string(event).c_str()));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(json.c_str()));
  webkit_web_view_call_async_javascript_function(
      view, BRIDGE_DELIVER_BODY.data(), static_cast<gssize>(BRIDGE_DELIVER_BODY.size()),
      g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
  return {};
}

Status App::Impl::set_title(const std::string& label, std::string title) {
  if (!is_main(label)) return err(std::string(WINDOW_CLOSED));
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  return {};
}

Status App::Impl::set_always_on_top(const std::string& label, bool enabled) {
  if (!is_main(label)) return err(std::string(WINDOW_CLOSED));
  gtk_window_set_keep_above(GTK_WINDOW(window), enabled ? TRUE : FALSE);
  return {};
}

Status App::Impl::close(const std::string& label) {
  if (!is_main(label)) return err(std::string(WINDOW_CLOSED));
  // Later, so that an answer given just before leaves first.
  bool posted = main->post([weak = weak_from_this()] {
    auto impl = weak.lock();
    if (impl && impl->window) gtk_window_close(GTK_WINDOW(impl->window));
  });
  if (!posted) return err(std::string(APP_ENDED));
  return {};
}

void App::Impl::destroy_native() {
  if (window) gtk_widget_destroy(window);  // "destroy" clears window and view
  if (content) g_object_unref(content);
  if (web_context) g_object_unref(web_context);
  if (data_manager) g_object_unref(data_manager);
  if (loop) g_main_loop_unref(loop);
  content = nullptr, web_context = nullptr, data_manager = nullptr, loop = nullptr;
}

namespace {

// The page's pending call: the WebKit objects must be touched on the main thread only.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* js, std::shared_ptr<MainThread> main)
      : reply_(webkit_script_message_reply_ref(reply)),
        js_(JSC_CONTEXT(g_object_ref(js))),
        main_(std::move(main)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    // Off the main thread only when the host has ended: then leaking beats touching WebKit.
    if (!main_->on_main_thread()) return;
    webkit_script_message_reply_unref(reply_);
    g_object_unref(js_);
  }

  void send(const Reply& r) {
    if (!r) {
      webkit_script_message_reply_return_error_message(reply_, r.error().c_str());
      return;
    }
    // The text itself; the bridge script parses it, which keeps object members in order.
    JSCValue* value = jsc_value_new_string(js_, r.value().c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* js_;
  std::shared_ptr<MainThread> main_;
};

// Shared by every copy of a call's responder. The first answer wins; when the last copy goes
// away unanswered, the page still gets an answer instead of a promise that never settles.
class ReplySlot {
 public:
  ReplySlot(std::unique_ptr<PendingReply> pending, std::shared_ptr<MainThread> main, std::string command)
      : pending_(std::move(pending)), main_(std::move(main)), command_(std::move(command)) {}
  ~ReplySlot() { answer(err("command " + command_ + " ended without an answer")); }

  void answer(Reply r) {
    std::shared_ptr<PendingReply> pending;
    {
      std::lock_guard lock(mutex_);
      pending = std::move(pending_);
    }
    if (!pending) return;
    main_->post([pending, r = std::move(r)] { pending->send(r); });
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<PendingReply> pending_;
  std::shared_ptr<MainThread> main_;
  std::string command_;
};

std::string string_property(JSCValue* object, const char* name, bool& ok) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::string out;
  ok = v && jsc_value_is_string(v);
  if (ok) {
    char* s = jsc_value_to_string(v);
    out = s;
    g_free(s);
  }
  if (v) g_object_unref(v);
  return out;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto impl = static_cast<std::weak_ptr<App::Impl>*>(data)->lock();
  if (!impl || !jsc_value_is_object(message)) {
    webkit_script_message_reply_return_error_message(reply, "malformed call");
    return TRUE;
  }
  bool cmd_ok = false, args_ok = false;
  std::string command = string_property(message, "cmd", cmd_ok);
  std::string args = string_property(message, "args", args_ok);
  if (!cmd_ok || !args_ok) {
    webkit_script_message_reply_return_error_message(reply, "malformed call");
    return TRUE;
  }
  CallOrigin origin;
  origin.window_label = impl->window_config.label;
  const char* uri = impl->view ? webkit_web_view_get_uri(impl->view) : nullptr;
  origin.context = uri && is_app_uri(uri) ? ExecutionContext::local : ExecutionContext::remote;
  origin.window = impl->main_window;

  auto slot = std::make_shared<ReplySlot>(
      std::make_unique<PendingReply>(reply, jsc_value_get_context(message), impl->main), impl->main, command);
  shell::Responder respond = [slot](Reply r) { slot->answer(std::move(r)); };
  route_call(impl->context.permissions, impl->handler, *impl, std::move(command), std::move(args),
             std::move(origin), std::move(respond));
  return TRUE;
}

void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  auto impl = static_cast<std::weak_ptr<App::Impl>*>(data)->lock();
  Result<AssetResponse, std::string> served = err(std::string("asset not found"));
  if (impl && is_app_uri(webkit_uri_scheme_request_get_uri(request))) {
    served = serve_asset(impl->context.assets, impl->context.config.content_security_policy,
                         webkit_uri_scheme_request_get_path(request));
  }
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* body = new std::string(std::move(served->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (served->content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy", served->content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri || !is_app_uri(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_destroy(GtkWidget*, gpointer data) {
  auto impl = static_cast<std::weak_ptr<App::Impl>*>(data)->lock();
  if (!impl) return;
  impl->window_open = false;
  impl->window = nullptr;
  impl->view = nullptr;
  if (impl->loop) g_main_loop_quit(impl->loop);
}

void delete_weak(gpointer data, GClosure*) { delete static_cast<std::weak_ptr<App::Impl>*>(data); }
void delete_weak_notify(gpointer data) { delete static_cast<std::weak_ptr<App::Impl>*>(data); }

gpointer weak_of(const std::shared_ptr<App::Impl>& impl) { return new std::weak_ptr<App::Impl>(impl); }

std::string page_uri(const std::string& url) {
  if (is_app_uri(url)) return url;
  return std::string(APP_ORIGIN) + "/" + (url.starts_with('/') ? url.substr(1) : url);
}

}  // namespace

// ---- building and running -----------------------------------------------------------------

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Result<std::unique_ptr<App>, std::string> Builder::build(AppContext context) {
  install_glib_log_forwarding();
  if (!gtk_init_check(nullptr, nullptr))
    return err(std::string("GTK could not be initialised (no display?)"));
  if (context.config.windows.empty()) return err(std::string("no window is configured"));

  auto impl = std::make_shared<App::Impl>();
  impl->window_config = context.config.windows.front();
  impl->context = std::move(context);
  impl->handler = std::move(handler_);
  impl->setup = std::move(setup_);
  impl->main_window = std::make_shared<HostWindow>(impl->window_config.label, impl);
  impl->app_handle = std::make_shared<HostHandle>(impl);
  const auto& config = impl->context.config;
  const auto& wc = impl->window_config;

  impl->data_dir = std::string(g_get_user_data_dir()) + "/" + config.identifier;
  std::string cache_dir = impl->data_dir + "/cache";
  if (g_mkdir_with_parents(cache_dir.c_str(), 0700) != 0) {
    return err("cannot create the data folder " + impl->data_dir + ": " + g_strerror(errno));
  }
  impl->data_manager = webkit_website_data_manager_new("base-data-directory", impl->data_dir.c_str(),
                                                       "base-cache-directory", cache_dir.c_str(), nullptr);
  impl->web_context = webkit_web_context_new_with_website_data_manager(impl->data_manager);
  webkit_web_context_register_uri_scheme(impl->web_context, APP_SCHEME.data(), on_app_request, weak_of(impl),
                                         delete_weak_notify);

  impl->content = webkit_user_content_manager_new();
  if (config.global_script_api) {
    std::string source(BRIDGE_SCRIPT);
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(impl->content, script);
    webkit_user_script_unref(script);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(impl->content,
                                                                         BRIDGE_MESSAGE_HANDLER, nullptr);
  std::string signal = std::string("script-message-with-reply-received::") + BRIDGE_MESSAGE_HANDLER;
  g_signal_connect_data(impl->content, signal.c_str(), G_CALLBACK(on_script_message), weak_of(impl),
                        delete_weak, GConnectFlags{});

  impl->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl->web_context,
                                            "user-content-manager", impl->content, nullptr));
  g_signal_connect(impl->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(impl->view, "create", G_CALLBACK(on_create), nullptr);

  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  impl->window = GTK_WIDGET(window);
  gtk_window_set_title(window, wc.title.c_str());
  gtk_window_set_default_size(window, wc.width, wc.height);
  if (wc.min_width || wc.min_height) {
    GdkGeometry hints{};
    hints.min_width = wc.min_width.value_or(0);
    hints.min_height = wc.min_height.value_or(0);
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(window, wc.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(window, wc.decorations ? TRUE : FALSE);
  gtk_window_set_keep_above(window, wc.always_on_top ? TRUE : FALSE);
  const Icon& icon = impl->context.default_window_icon;
  if (icon.width > 0 && icon.rgba.size() == static_cast<std::size_t>(icon.width * icon.height * 4)) {
    GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                  icon.height, icon.width * 4);
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(pixels);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(impl->view));
  g_signal_connect_data(window, "destroy", G_CALLBACK(on_destroy), weak_of(impl), delete_weak,
                        GConnectFlags{});
  impl->window_open = true;

  webkit_web_view_load_uri(impl->view, page_uri(wc.url).c_str());
  if (wc.visible) gtk_widget_show_all(GTK_WIDGET(window));
  impl->loop = g_main_loop_new(nullptr, FALSE);
  return std::make_unique<App>(std::move(impl));
}

App::App(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

App::~App() {
  impl_->destroy_native();
  impl_->main->shut_down();
}

std::shared_ptr<shell::AppHandle> App::handle() const { return impl_->app_handle; }

const std::string& App::data_dir() const { return impl_->data_dir; }

int App::run() {
  if (!impl_->setup_done) {
    impl_->setup_done = true;
    if (impl_->setup) impl_->setup(impl_->app_handle);
  }
  if (impl_->window) g_main_loop_run(impl_->loop);
  impl_->main->shut_down();
  return 0;
}

}  // namespace vantrel::host
