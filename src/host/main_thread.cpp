#include "host/main_thread.hpp"

#include <algorithm>

#include <glib.h>

namespace vantrel::host {

MainThread::MainThread(std::size_t event_bound)
    : MainThread(event_bound, runtime::channel<Room>(event_bound)) {}

MainThread::MainThread(std::size_t event_bound,
                       std::pair<runtime::Sender<Room>, runtime::Receiver<Room>> room)
    : context_(g_main_context_default()),
      event_bound_(event_bound),
      room_tx_(std::move(room.first)),
      room_rx_(std::move(room.second)) {}

bool MainThread::post(Task task) { return enqueue(std::move(task)); }

runtime::Async<bool> MainThread::post_event(PageEvent event) {
  auto self = shared_from_this();
  // GCC 12: named, not a temporary in the co_await; see common/workarounds.hpp.
  auto room = room_tx_.send(Room{});
  if (!co_await std::move(room)) co_return false;
  co_return enqueue(std::move(event));
}

bool MainThread::enqueue(Item item) {
  const bool is_event = std::holds_alternative<PageEvent>(item);
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    queue_.push_back(std::move(item));
    if (is_event) high_water_ = std::max(high_water_, ++events_out_);
    schedule = !scheduled_;
    if (schedule) {
      scheduled_ = true;
      self_ = shared_from_this();
    }
  }
  if (schedule) {
    // Only the raw pointer passes through GLib; the reference that keeps it alive stays in self_,
    // handed over under our own lock. Idle priority: GTK's layout and redraw go first.
    auto* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT_IDLE);
    g_source_set_callback(source, &MainThread::run_queued, this, nullptr);
    g_source_attach(source, static_cast<GMainContext*>(context_));
    g_source_unref(source);
  }
  return true;
}

void MainThread::set_event_sink(std::weak_ptr<EventSink> sink) { sink_ = std::move(sink); }

void MainThread::events_done(std::size_t n) {
  {
    std::lock_guard lock(mutex_);
    events_out_ -= std::min(n, events_out_);
  }
  if (!room_rx_) return;
  for (std::size_t i = 0; i < n; ++i) (void)room_rx_->try_recv();
}

std::size_t MainThread::events_high_water() const {
  std::lock_guard lock(mutex_);
  return high_water_;
}

int MainThread::run_queued(void* self) {
  static_cast<MainThread*>(self)->drain();
  return G_SOURCE_REMOVE;
}

void MainThread::drain() {
  std::deque<Item> batch;
  std::shared_ptr<MainThread> keep;
  {
    std::lock_guard lock(mutex_);
    batch.swap(queue_);
    scheduled_ = false;
    keep = std::move(self_);
  }
  run_batch(batch);
}

void MainThread::run_batch(std::deque<Item>& batch) {
  std::vector<PageEvent> events;
  for (auto& item : batch) {
    if (auto* event = std::get_if<PageEvent>(&item)) {
      events.push_back(std::move(*event));
      continue;
    }
    // A task posted after some events runs after they are handed over, as it was posted.
    hand_to_sink(events);
    std::get<Task>(item)();
  }
  hand_to_sink(events);
}

void MainThread::hand_to_sink(std::vector<PageEvent>& events) {
  if (events.empty()) return;
  const std::size_t n = events.size();
  if (auto sink = sink_.lock()) {
    sink->deliver(std::move(events));
  } else {
    events_done(n);
  }
  events.clear();
}

void MainThread::shut_down() {
  for (;;) {
    std::deque<Item> batch;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) {
        closed_ = true;
        break;
      }
      batch.swap(queue_);
    }
    run_batch(batch);
  }
  room_rx_.reset();  // every waiting and later post_event() now ends with false
}

bool MainThread::on_main_thread() const { return std::this_thread::get_id() == main_id_; }

}  // namespace vantrel::host
