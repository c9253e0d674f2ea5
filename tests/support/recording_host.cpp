/*
 * Stands in for the webview host. Each RecordingWindow operation is forwarded to its
 * RecordingHost, which stores titles and other window operations separately. Each emitted event is
 * kept as a name and JSON pair. All state sits under mu_, and cv_ is notified whenever events_ or
 * waiting_ changes, which wakes the wait_ methods. hold_emits installs a OneShot that each later
 * emit awaits before recording, and release_emits fires it.
 */
#include "support/recording_host.hpp"

#include <algorithm>

namespace vantrel::testing {

RecordingWindow::RecordingWindow(RecordingHost& host, std::string label)
    : host_(host), label_(std::move(label)) {}

std::string RecordingWindow::label() const { return label_; }

Status RecordingWindow::set_title(std::string title) {
  // is_title routes the text into titles_ rather than window_ops_.
  return host_.record_window_op("set_title", true, std::move(title));
}

boost::asio::awaitable<Status> RecordingWindow::set_always_on_top(bool enabled) {
  // The operation is recorded when the returned awaitable runs, not when it is created.
  co_return host_.record_window_op(enabled ? "set_always_on_top(true)" : "set_always_on_top(false)", false);
}

boost::asio::awaitable<Status> RecordingWindow::close() { co_return host_.record_window_op("close", false); }

std::shared_ptr<RecordingHost> RecordingHost::create(bool with_main_window) {
  return std::make_shared<RecordingHost>(with_main_window);
}

// window_ is built even without a main window, so window() always has one while main_window() may
// return null.
RecordingHost::RecordingHost(bool with_main_window)
    : has_main_window_(with_main_window), window_(std::make_shared<RecordingWindow>(*this)) {}

boost::asio::awaitable<Status> RecordingHost::emit(std::string_view event, std::string json) {
  // The name is copied into a std::string so the coroutine frame owns it even if the caller's view
  // ends before the awaitable is awaited.
  return record_emit(std::string(event), std::move(json));
}

boost::asio::awaitable<Status> RecordingHost::record_emit(std::string name, std::string json) {
  std::shared_ptr<runtime::OneShot<bool>> held;
  {
    std::lock_guard lock(mu_);
    // The shared_ptr is copied under the lock, so the OneShot stays alive while awaited even after
    // release_emits moves held_ away.
    held = held_;
    if (held) {
      ++waiting_;
      // Wakes wait_for_waiting, which watches waiting_ rise.
      cv_.notify_all();
    }
  }
  if (held) {
    (void)co_await held->wait();
    std::lock_guard lock(mu_);
    --waiting_;
  }
  // The event is recorded before the fail_emits_ check, so a refused emit still appears in
  // events().
  std::lock_guard lock(mu_);
  events_.push_back({std::move(name), std::move(json)});
  cv_.notify_all();
  if (fail_emits_) co_return err(std::string("emit refused by the test host"));
  co_return Status{};
}

void RecordingHost::hold_emits() {
  std::lock_guard lock(mu_);
  // Repeated holds reuse the same OneShot, so one release wakes every held emit.
  if (!held_) held_ = std::make_shared<runtime::OneShot<bool>>();
}

void RecordingHost::release_emits() {
  std::shared_ptr<runtime::OneShot<bool>> held;
  {
    std::lock_guard lock(mu_);
    // Moving empties held_, so emits started after this no longer wait. set() runs outside the
    // lock, so an emit it resumes never finds mu_ held by this thread.
    held = std::move(held_);
  }
  if (held) held->set(true);
}

std::size_t RecordingHost::emits_waiting() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

bool RecordingHost::wait_for_waiting(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return waiting_ >= n; });
}

std::shared_ptr<shell::Window> RecordingHost::main_window() {
  std::lock_guard lock(mu_);
  // Read under the lock because set_has_main_window can change it from another thread.
  if (!has_main_window_) return nullptr;
  return window_;
}

std::shared_ptr<RecordingWindow> RecordingHost::window() const { return window_; }

std::vector<EmittedEvent> RecordingHost::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<EmittedEvent> RecordingHost::events_named(std::string_view name) const {
  std::lock_guard lock(mu_);
  std::vector<EmittedEvent> out;
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e);
  return out;
}

std::vector<std::string> RecordingHost::event_names() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& e : events_) out.push_back(e.name);
  return out;
}

std::size_t RecordingHost::count(std::string_view name) const {
  std::lock_guard lock(mu_);
  return static_cast<std::size_t>(
      std::count_if(events_.begin(), events_.end(), [&](const EmittedEvent& e) { return e.name == name; }));
}

std::optional<EmittedEvent> RecordingHost::wait_for(std::string_view name, std::size_t n,
                                                    std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  std::optional<EmittedEvent> found;
  cv_.wait_for(lock, timeout, [&] {
    std::size_t seen = 0;
    for (const auto& e : events_) {
      // Counts matches 1-based: with events a, b, a and n = 2, the second a is returned. With n =
      // 0 nothing ever matches, so it waits the whole timeout and returns none.
      if (e.name == name && ++seen == n) {
        found = e;
        return true;
      }
    }
    return false;
  });
  return found;
}

bool RecordingHost::wait_for_total(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return events_.size() >= n; });
}

std::vector<std::string> RecordingHost::titles() const {
  std::lock_guard lock(mu_);
  return titles_;
}

std::vector<std::string> RecordingHost::window_ops() const {
  std::lock_guard lock(mu_);
  return window_ops_;
}

void RecordingHost::fail_emits(bool fail) {
  std::lock_guard lock(mu_);
  fail_emits_ = fail;
}

void RecordingHost::fail_window_ops(std::optional<std::string> error) {
  std::lock_guard lock(mu_);
  window_error_ = std::move(error);
}

void RecordingHost::set_has_main_window(bool has) {
  std::lock_guard lock(mu_);
  has_main_window_ = has;
}

Status RecordingHost::record_window_op(std::string op, bool is_title, std::string title) {
  std::lock_guard lock(mu_);
  // A set error refuses the operation without recording it.
  if (window_error_) return err(*window_error_);
  if (is_title)
    titles_.push_back(std::move(title));
  else
    window_ops_.push_back(std::move(op));
  return {};
}

}  // namespace vantrel::testing
