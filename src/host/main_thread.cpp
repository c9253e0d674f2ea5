#include "host/main_thread.hpp"

#include <glib.h>

namespace vantrel::host {

MainThread::MainThread() : context_(g_main_context_default()) {}

bool MainThread::post(Task task) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    queue_.push_back(std::move(task));
    schedule = !scheduled_;
    if (schedule) {
      scheduled_ = true;
      self_ = shared_from_this();
    }
  }
  if (schedule) {
    // Only the raw pointer passes through GLib; the reference that keeps it alive stays in self_,
    // handed over under our own lock.
    auto* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, &MainThread::run_queued, this, nullptr);
    g_source_attach(source, static_cast<GMainContext*>(context_));
    g_source_unref(source);
  }
  return true;
}

int MainThread::run_queued(void* self) {
  static_cast<MainThread*>(self)->drain();
  return G_SOURCE_REMOVE;
}

void MainThread::drain() {
  std::deque<Task> batch;
  std::shared_ptr<MainThread> keep;
  {
    std::lock_guard lock(mutex_);
    batch.swap(queue_);
    scheduled_ = false;
    keep = std::move(self_);
  }
  for (auto& task : batch) task();
}

void MainThread::shut_down() {
  for (;;) {
    std::deque<Task> batch;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) {
        closed_ = true;
        return;
      }
      batch.swap(queue_);
    }
    for (auto& task : batch) task();
  }
}

bool MainThread::on_main_thread() const { return std::this_thread::get_id() == main_id_; }

}  // namespace vantrel::host
