#include "host/main_thread.hpp"

#include <algorithm>

#include <glib.h>

namespace vantrel::host {

namespace {
struct Counted {
  explicit Counted(std::atomic<std::size_t>& n) : n_(n) { ++n_; }
  ~Counted() { --n_; }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  std::atomic<std::size_t>& n_;
};
}  // namespace

MainThread::MainThread(std::size_t event_bound, std::size_t event_bound_bytes)
    : MainThread(event_bound, event_bound_bytes,
                 runtime::channel<Room>(event_bound, event_bound_bytes, [](const Room& r) { return r.bytes; })) {}

MainThread::MainThread(std::size_t event_bound, std::size_t event_bound_bytes,
                       std::pair<runtime::Sender<Room>, runtime::Receiver<Room>> room)
    : context_(g_main_context_default()),
      event_bound_(event_bound),
      event_bound_bytes_(event_bound_bytes),
      room_tx_(std::move(room.first)),
      room_rx_(std::move(room.second)) {}

bool MainThread::post(Task task) { return enqueue(std::move(task)); }

runtime::Async<bool> MainThread::post_event(PageEvent event) {
  auto self = shared_from_this();
  auto turn = co_await turn_.lock();
  bool room = false;
  {
    Counted waiting(waiting_for_room_);  // also when an abort ends the wait
    room = co_await room_tx_.send(Room{held_bytes(event)});
  }
  if (!room) co_return false;
  co_return enqueue(std::move(event));
}

bool MainThread::enqueue(Item item) {
  const bool is_event = std::holds_alternative<PageEvent>(item);
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  queue_.push_back(std::move(item));
  if (is_event) high_water_ = std::max(high_water_, ++events_out_);
  if (!scheduled_ && !at_sink_) schedule_locked();
  return true;
}

void MainThread::schedule_locked() {
  scheduled_ = true;
  self_ = shared_from_this();
  // Only the raw pointer passes through GLib; the reference that keeps it alive stays in self_,
  // handed over under our own lock. Idle priority: GTK's layout and redraw go first.
  auto* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT_IDLE);
  g_source_set_callback(source, &MainThread::run_queued, this, nullptr);
  g_source_attach(source, static_cast<GMainContext*>(context_));
  g_source_unref(source);
}

void MainThread::set_event_sink(std::weak_ptr<EventSink> sink) { sink_ = std::move(sink); }

void MainThread::events_done(std::size_t n) {
  {
    std::lock_guard lock(mutex_);
    events_out_ -= std::min(n, events_out_);
    at_sink_ = false;
    if (!scheduled_ && !queue_.empty() && !closed_) schedule_locked();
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
    scheduled_ = false;
    keep = std::move(self_);
    if (at_sink_) return;  // events_done() schedules the next turn
    batch.swap(queue_);
  }
  run_batch(batch, true);
}

void MainThread::run_batch(std::deque<Item>& batch, bool wait_for_sink) {
  std::vector<PageEvent> events;
  std::size_t bytes = 0;  // held_bytes of events
  while (!batch.empty()) {
    if (auto* event = std::get_if<PageEvent>(&batch.front())) {
      const std::size_t cost = held_bytes(*event);
      if (!events.empty() && bytes + cost > PAGE_BATCH_BYTES) {
        // The batch is full; the event opens the next one.
        hand_to_sink(events);
        bytes = 0;
        if (wait_for_sink && at_sink_) break;
        continue;
      }
      bytes += cost;
      events.push_back(std::move(*event));
      batch.pop_front();
      continue;
    }
    // A task posted after some events runs after they are handed over, as it was posted.
    hand_to_sink(events);
    bytes = 0;
    if (wait_for_sink && at_sink_) break;
    Task task = std::move(std::get<Task>(batch.front()));
    batch.pop_front();
    task();
  }
  hand_to_sink(events);
  if (batch.empty()) return;
  std::lock_guard lock(mutex_);
  queue_.insert(queue_.begin(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
}

void MainThread::hand_to_sink(std::vector<PageEvent>& events) {
  if (events.empty()) return;
  const std::size_t n = events.size();
  {
    std::lock_guard lock(mutex_);
    at_sink_ = true;  // cleared by the events_done() that follows, possibly within deliver()
  }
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
    run_batch(batch, false);  // nobody paints any more: no waiting for the page
  }
  room_rx_.reset();  // every waiting and later post_event() now ends with false
}

bool MainThread::on_main_thread() const { return std::this_thread::get_id() == main_id_; }

}  // namespace vantrel::host
