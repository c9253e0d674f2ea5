/*
 * App forwards every call to an Impl it shares. run() calls the setup hook at most once, guarded
 * by setup_done, and runs the GLib loop only when a window exists, with a one-second memory
 * give-back timer. It then shuts the main thread down and returns the recorded failure or 0.
 */
#include "host/app.hpp"

#include <utility>

#include "host/app_impl.hpp"
#include "host/host_handles.hpp"
#include "runtime/allocator.hpp"

namespace vantrel::host {

App::App(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

App::~App() {
  impl_->destroy_native();
  impl_->main->shut_down();
}

std::shared_ptr<shell::AppHandle> App::handle() const { return impl_->app_handle; }

const std::string& App::data_dir() const { return impl_->data_dir; }

Result<int, std::string> App::run() {
  if (!impl_->setup_done) {
    impl_->setup_done = true;
    if (impl_->setup) impl_->setup(impl_->app_handle);
  }
  if (impl_->window) {
    const guint give_back = g_timeout_add_seconds(
        1,
        [](gpointer) -> gboolean {
          runtime::give_back_freed_memory();
          return G_SOURCE_CONTINUE;
        },
        nullptr);
    g_main_loop_run(impl_->loop);
    // Removed as soon as the loop returns, so the give-back never runs after run().
    g_source_remove(give_back);
  }
  impl_->main->shut_down();
  if (impl_->failure) return err(*impl_->failure);
  return 0;
}

}  // namespace vantrel::host
