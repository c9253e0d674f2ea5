// RapidJSON before the GTK headers that app_impl.hpp brings, for X11's Bool: see common/workarounds.hpp.
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "host/app_impl.hpp"

#include "common/text.hpp"
#include "host/bridge_script.hpp"

namespace vantrel::host {

bool is_glib_text(std::string_view text) {
  return text.find('\0') == std::string_view::npos && is_valid_utf8(text);
}

Status check_title(std::string_view title) {
  if (title.size() > MAX_TITLE_BYTES) return err(std::string(TITLE_TOO_LONG));
  if (!is_glib_text(title)) return err(std::string(TITLE_NOT_UTF8));
  return {};
}

// ---- the pieces that run on the main thread ---------------------------------------------------

Status App::Impl::emit(std::string_view event, std::string json) {
  if (!view) return err(std::string(WINDOW_CLOSED));
  if (!is_glib_text(event) || !is_glib_text(json)) return err(std::string(EVENT_NOT_UTF8));
  // The page's own emit: outside the back end's bound, which it neither waits for nor fills.
  call_deliver({PageEvent{std::string(event), std::move(json)}}, 0);
  return {};
}

void App::Impl::deliver(std::vector<PageEvent> events) {
  if (!view) {
    main->events_done(events.size());
    return;
  }
  call_deliver(events, events.size());
}

namespace {

struct Delivery {
  std::weak_ptr<MainThread> main;
  std::size_t counted;
};

// The page has run the call (or it failed, or its page went away): the events have left.
void on_delivered(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Delivery> delivery(static_cast<Delivery*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
  // The page's own emits (none counted) are no batch of the queue's.
  if (delivery->counted == 0) return;
  if (auto main = delivery->main.lock()) main->events_done(delivery->counted);
}

}  // namespace

void App::Impl::call_deliver(const std::vector<PageEvent>& events, std::size_t counted) {
  // One text, [name, payload, name, payload, ...], each payload as a string of its own: the page
  // parses it only for its listeners, and one that does not parse costs only its own event.
  rapidjson::StringBuffer text;
  rapidjson::Writer<rapidjson::StringBuffer> w(text);
  w.StartArray();
  for (const auto& e : events) {
    w.String(e.name.data(), static_cast<rapidjson::SizeType>(e.name.size()));
    w.String(e.json.data(), static_cast<rapidjson::SizeType>(e.json.size()));
  }
  w.EndArray();
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&builder, "{sv}", "events", g_variant_new_string(text.GetString()));
  // Held by a reference of our own: WebKit does not release the floating one it is handed, so
  // every call would leak its arguments.
  GVariant* args = g_variant_ref_sink(g_variant_builder_end(&builder));
  webkit_web_view_call_async_javascript_function(
      view, BRIDGE_DELIVER_BODY.data(), static_cast<gssize>(BRIDGE_DELIVER_BODY.size()), args, nullptr,
      nullptr, nullptr, on_delivered, new Delivery{main, counted});
  g_variant_unref(args);
}

Status App::Impl::set_title(const std::string& label, std::string title) {
  if (!is_main(label)) return err(std::string(WINDOW_CLOSED));
  if (auto ok = check_title(title); !ok) return ok;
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
  bool posted = main->post(closer());
  if (!posted) return err(std::string(APP_ENDED));
  return {};
}

std::function<void()> App::Impl::closer() {
  return [weak = weak_from_this()] {
    auto impl = weak.lock();
    if (impl && impl->window) gtk_window_close(GTK_WINDOW(impl->window));
  };
}

void App::Impl::destroy_native() {
  if (window) gtk_widget_destroy(window);  // "destroy" clears window and view
  if (content) g_object_unref(content);
  if (web_context) g_object_unref(web_context);
  if (data_manager) g_object_unref(data_manager);
  if (loop) g_main_loop_unref(loop);
  content = nullptr, web_context = nullptr, data_manager = nullptr, loop = nullptr;
}

void delete_weak(gpointer data, GClosure*) { delete static_cast<std::weak_ptr<App::Impl>*>(data); }
void delete_weak_notify(gpointer data) { delete static_cast<std::weak_ptr<App::Impl>*>(data); }

gpointer weak_of(const std::shared_ptr<App::Impl>& impl) { return new std::weak_ptr<App::Impl>(impl); }

}  // namespace vantrel::host
