#pragma once
// The one way onto the GTK main thread. Everything that must run there from another thread (or
// later on the main thread itself) goes through post(): items run in the order they were posted.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vantrel::host {

class MainThread : public std::enable_shared_from_this<MainThread> {
 public:
  using Task = std::function<void()>;

  static std::shared_ptr<MainThread> create() { return std::shared_ptr<MainThread>(new MainThread()); }

  // Queues `task` for the main loop. False (and `task` dropped) once the host has shut down.
  bool post(Task task);

  // Called on the main thread after the loop has ended: runs what is still queued, then refuses
  // further posts, so no awaiting caller is left hanging.
  void shut_down();

  // Whether the caller is the thread that created this object (the GTK thread).
  bool on_main_thread() const;

 private:
  MainThread();
  static int run_queued(void* self);
  void drain();

  mutable std::mutex mutex_;
  std::deque<Task> queue_;
  bool scheduled_ = false;
  std::shared_ptr<MainThread> self_;  // keeps this alive while an idle source is pending
  bool closed_ = false;
  void* context_;  // the GMainContext the host runs in
  std::thread::id main_id_ = std::this_thread::get_id();
};

}  // namespace vantrel::host
