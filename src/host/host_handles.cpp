// Boost before the GTK headers that app_impl.hpp brings, for X11's Bool: see common/workarounds.hpp.
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "host/host_handles.hpp"

#include <utility>

#include "host/app_impl.hpp"
#include "host/reply.hpp"

namespace vantrel::host {

namespace asio = boost::asio;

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

HostWindow::HostWindow(std::string label, std::weak_ptr<App::Impl> impl, std::weak_ptr<ReplySlot> call)
    : label_(std::move(label)), impl_(std::move(impl)), call_(std::move(call)) {}

std::string HostWindow::label() const { return label_; }

Status HostWindow::set_title(std::string title) {
  // Checked here too: the change is only posted, and the caller must learn of the refusal.
  if (auto ok = check_title(title); !ok) return ok;
  auto impl = impl_.lock();
  if (!impl) return err(std::string(APP_ENDED));
  bool posted = impl->main->post([weak = impl_, label = label_, title = std::move(title)]() mutable {
    if (auto impl = weak.lock()) (void)impl->set_title(label, std::move(title));
  });
  if (!posted) return err(std::string(APP_ENDED));
  return {};
}

asio::awaitable<Status> HostWindow::set_always_on_top(bool enabled) {
  return on_main(
      impl_, [label = label_, enabled](App::Impl& impl) { return impl.set_always_on_top(label, enabled); });
}

asio::awaitable<Status> HostWindow::close() {
  return on_main(impl_, [label = label_, call = call_](App::Impl& impl) -> Status {
    auto slot = call.lock();
    if (slot && impl.is_main(label) && slot->after_answer(impl.closer())) return {};
    return impl.close(label);
  });
}

HostHandle::HostHandle(std::weak_ptr<App::Impl> impl) : impl_(std::move(impl)) {}

namespace {

// Entered through HostHandle::emit, a plain function, so the name is copied while the caller's view
// of it is still valid.
asio::awaitable<Status> post_event(std::weak_ptr<App::Impl> weak, std::string name, std::string json) {
  // Checked here too: the page only gets the event later, and the caller must learn of the refusal.
  if (!is_glib_text(json) || !is_glib_text(name)) co_return err(std::string(EVENT_NOT_UTF8));
  std::shared_ptr<MainThread> main;
  if (auto impl = weak.lock()) main = impl->main;
  if (!main) co_return err(std::string(APP_ENDED));
  auto posting = main->post_event(PageEvent{std::move(name), std::move(json)});
  if (!co_await std::move(posting)) co_return err(std::string(APP_ENDED));
  co_return Status{};
}

}  // namespace

asio::awaitable<Status> HostHandle::emit(std::string_view event, std::string json) {
  return post_event(impl_, std::string(event), std::move(json));
}

std::size_t HostHandle::events_high_water() const {
  auto impl = impl_.lock();
  return impl ? impl->main->events_high_water() : 0;
}

std::size_t HostHandle::event_bound() const {
  auto impl = impl_.lock();
  return impl ? impl->main->event_bound() : 0;
}

std::shared_ptr<shell::Window> HostHandle::main_window() {
  auto impl = impl_.lock();
  if (!impl || !impl->window_open.load()) return nullptr;
  return impl->main_window;
}

}  // namespace vantrel::host
