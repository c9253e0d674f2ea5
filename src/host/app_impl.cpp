#include "host/app_impl.hpp"

#include "host/bridge_script.hpp"

namespace vantrel::host {

bool is_utf8(std::string_view text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

Status check_title(std::string_view title) {
  if (title.size() > MAX_TITLE_BYTES) return err(std::string(TITLE_TOO_LONG));
  if (!is_utf8(title)) return err(std::string(TITLE_NOT_UTF8));
  return {};
}

// ---- the pieces that run on the main thread ---------------------------------------------------

Status App::Impl::emit(std::string_view event, std::string json) {
  if (!view) return err(std::string(WINDOW_CLOSED));
  if (!is_utf8(event) || !is_utf8(json)) return err(std::string(EVENT_NOT_UTF8));
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(std::string(event).c_str()));
  g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(json.c_str()));
  // Held by a reference of our own: WebKit does not release the floating one it is handed, so
  // every event would leak its arguments.
  GVariant* args = g_variant_ref_sink(g_variant_builder_end(&builder));
  webkit_web_view_call_async_javascript_function(view, BRIDGE_DELIVER_BODY.data(),
                                                 static_cast<gssize>(BRIDGE_DELIVER_BODY.size()), args,
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
  g_variant_unref(args);
  return {};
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
