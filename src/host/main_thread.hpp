#pragma once
// The one way onto the GTK main thread. Everything that must run there from another thread (or
// later on the main thread itself) goes through post() or post_event(): items run in the order they
// were posted, at idle priority, below GTK's redraw, so the window keeps painting however much waits.
//
// Events for the page are bounded: at most event_bound() of them, holding at most
// event_bound_bytes() (held_bytes), are queued here or handed to the page and not yet reported done
// with events_done(); a post_event() beyond that waits, without blocking its thread, until the page
// has taken some. One event above the bytes still goes when nothing else is out. Events queued one
// after another go to the sink together, in one batch of at most PAGE_BATCH_BYTES (or one larger
// event alone), and one batch at a time: what was posted after it waits until the sink reports it
// done. So the page is never handed a second batch while it works on one, and it
// paints in between (its process runs calls from here ahead of its own painting).
#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/async.hpp"
#include "runtime/channel.hpp"
#include "runtime/mutex.hpp"

namespace vantrel::host {

struct PageEvent {
  std::string name;
  std::string json;
};

// What an event holds while it waits for the page.
inline std::size_t held_bytes(const PageEvent& e) { return sizeof e + e.name.size() + e.json.size(); }

// Where the main thread hands batches of events.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Main thread. Must call events_done(events.size()) once the page has taken them: at once when
  // they cannot be delivered, else from a source of its own (the queue waits until then).
  virtual void deliver(std::vector<PageEvent> events) = 0;
};

class MainThread : public std::enable_shared_from_this<MainThread> {
 public:
  using Task = std::function<void()>;

  // About one second of a heavy trade stream; even as large depth records it stays some megabytes.
  static constexpr std::size_t EVENT_BOUND = 1000;
  // Far above what EVENT_BOUND ordinary events hold; it binds only when the gateway sends long texts.
  static constexpr std::size_t EVENT_BOUND_BYTES = 8u * 1024 * 1024;
  // The page gets a batch as one text, copied on its way (JSON, the call's arguments, the page's
  // process): the size of a batch bounds those copies.
  static constexpr std::size_t PAGE_BATCH_BYTES = 1024 * 1024;

  static std::shared_ptr<MainThread> create(std::size_t event_bound = EVENT_BOUND,
                                            std::size_t event_bound_bytes = EVENT_BOUND_BYTES) {
    return std::shared_ptr<MainThread>(new MainThread(event_bound, event_bound_bytes));
  }

  // Queues `task` for the main loop. False (and `task` dropped) once the host has shut down.
  bool post(Task task);

  // Queues an event behind everything posted before it, first waiting while the bound is reached.
  // Waiting emitters get room in the order they came: one that emits back to back (a trade burst)
  // cannot keep another (the depth feed) out. False (the event dropped) once the host has shut down,
  // also while waiting.
  runtime::Async<bool> post_event(PageEvent event);

  // Main thread, before the first event. Without a live sink events count as done at once.
  void set_event_sink(std::weak_ptr<EventSink> sink);

  // Main thread: n events handed to the sink have left; makes room for as many.
  void events_done(std::size_t n);

  std::size_t event_bound() const { return event_bound_; }
  std::size_t event_bound_bytes() const { return event_bound_bytes_; }
  // The most events ever queued or handed out and not yet done.
  std::size_t events_high_water() const;
  // Emitters waiting: for room, or for their turn behind the one waiting for room.
  std::size_t emitters_waiting() const { return waiting_for_room_.load() + turn_.waiting(); }

  // Called on the main thread after the loop has ended: runs what is still queued, then refuses
  // further posts and releases every waiting post_event(), so no awaiting caller is left hanging.
  void shut_down();

  // Whether the caller is the thread that created this object (the GTK thread).
  bool on_main_thread() const;

 private:
  // One event's place toward the page, holding its bytes.
  struct Room {
    std::size_t bytes = 0;
  };
  using Item = std::variant<Task, PageEvent>;

  MainThread(std::size_t event_bound, std::size_t event_bound_bytes);
  MainThread(std::size_t event_bound, std::size_t event_bound_bytes,
             std::pair<runtime::Sender<Room>, runtime::Receiver<Room>> room);
  bool enqueue(Item item);
  static int run_queued(void* self);
  void drain();
  // Runs the items in order; with `wait_for_sink`, stops after a batch still out at the sink and
  // puts the items after it back in front of the queue.
  void run_batch(std::deque<Item>& batch, bool wait_for_sink);
  void hand_to_sink(std::vector<PageEvent>& events);
  void schedule_locked();

  mutable std::mutex mutex_;
  std::deque<Item> queue_;
  bool scheduled_ = false;
  std::shared_ptr<MainThread> self_;  // keeps this alive while an idle source is pending
  bool closed_ = false;
  std::size_t events_out_ = 0;  // queued or handed to the sink, not yet done
  std::size_t high_water_ = 0;
  bool at_sink_ = false;  // a batch is out at the sink, not yet done
  void* context_;         // the GMainContext the host runs in
  std::thread::id main_id_ = std::this_thread::get_id();

  // The room toward the page is the free places and bytes of a bounded channel: a post_event() takes
  // its event's share by sending into it, events_done() gives the shares back by receiving, in the
  // order the events were handed out. Closing it ends every wait.
  const std::size_t event_bound_;
  const std::size_t event_bound_bytes_;
  runtime::Sender<Room> room_tx_;
  runtime::AsyncLock turn_;                         // held from waiting for room until the event is queued
  std::atomic<std::size_t> waiting_for_room_{0};    // the turn's holder, while it waits
  std::optional<runtime::Receiver<Room>> room_rx_;  // main thread only
  std::weak_ptr<EventSink> sink_;                   // main thread only
};

}  // namespace vantrel::host
