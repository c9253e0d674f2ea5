#pragma once
// A stand-in for the webview host: records every event the back end emits and every window
// operation it asks for, so the whole back end can run in a test without a window.
//
// Flow: create it (optionally without a main window), hand a shared_ptr to the code under test,
// then wait for events with wait_for()/wait_for_count() and inspect events(), titles(), window_ops().
// hold_emits() makes emits wait, as the real host's do while the page is behind, until release_emits().
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/oneshot.hpp"
#include "shell/host_api.hpp"

namespace vantrel::testing {

struct EmittedEvent {
  std::string name;
  std::string json;
};

class RecordingHost;

// The main window of a RecordingHost. Its operations are recorded in the host.
class RecordingWindow : public shell::Window {
 public:
  explicit RecordingWindow(RecordingHost& host, std::string label = "main");
  std::string label() const override;
  Status set_title(std::string title) override;
  boost::asio::awaitable<Status> set_always_on_top(bool enabled) override;
  boost::asio::awaitable<Status> close() override;

 private:
  RecordingHost& host_;
  std::string label_;
};

class RecordingHost : public shell::AppHandle {
 public:
  static std::shared_ptr<RecordingHost> create(bool with_main_window = true);
  explicit RecordingHost(bool with_main_window = true);

  [[nodiscard]] boost::asio::awaitable<Status> emit(std::string_view event, std::string json) override;
  std::shared_ptr<shell::Window> main_window() override;

  // The window the commands get as their calling window (exists even without a main window).
  std::shared_ptr<RecordingWindow> window() const;

  // Every emitted event in order, including those whose emit was told to fail.
  std::vector<EmittedEvent> events() const;
  std::vector<EmittedEvent> events_named(std::string_view name) const;
  std::vector<std::string> event_names() const;
  std::size_t count(std::string_view name) const;

  // Waits until at least n events of that name were emitted; returns the n-th (1-based), or none on timeout.
  std::optional<EmittedEvent> wait_for(std::string_view name, std::size_t n = 1,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // Waits until at least n events in total were emitted.
  bool wait_for_total(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  // Titles set on the main window, in order.
  std::vector<std::string> titles() const;
  // Other window operations in order: "set_always_on_top(true)", "set_always_on_top(false)", "close".
  std::vector<std::string> window_ops() const;

  // Failure modes.
  void fail_emits(bool fail);
  // When set, every window operation (title included) answers this error text.
  void fail_window_ops(std::optional<std::string> error);
  void set_has_main_window(bool has);
  // From now on every emit waits (recording nothing yet) until release_emits(); then each records
  // its event as usual. emits_waiting() counts those waiting.
  void hold_emits();
  void release_emits();
  std::size_t emits_waiting() const;
  bool wait_for_waiting(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  friend class RecordingWindow;
  Status record_window_op(std::string op, bool is_title, std::string title = {});
  boost::asio::awaitable<Status> record_emit(std::string name, std::string json);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<EmittedEvent> events_;
  std::vector<std::string> titles_;
  std::vector<std::string> window_ops_;
  bool fail_emits_ = false;
  std::shared_ptr<runtime::OneShot<bool>> held_;
  std::size_t waiting_ = 0;
  std::optional<std::string> window_error_;
  bool has_main_window_;
  std::shared_ptr<RecordingWindow> window_;
};

}  // namespace vantrel::testing
