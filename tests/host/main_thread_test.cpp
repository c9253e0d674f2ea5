#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/main_thread.hpp"
#include "runtime/executor.hpp"

namespace vantrel::host {
namespace {

// Runs the default main context on the test's thread, as the host does, without a window.
TEST(HostMainThread, PostsFromManyThreadsRunOnTheLoopInOrderPerThread) {
  auto main = MainThread::create();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  constexpr int threads = 4, per_thread = 500;
  std::vector<std::vector<int>> seen(threads);
  std::atomic<bool> off_main{false};
  int total = 0;
  std::vector<std::thread> posters;
  for (int t = 0; t < threads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) {
        ASSERT_TRUE(main->post([&, t, i] {
          if (!main->on_main_thread()) off_main = true;
          seen[static_cast<std::size_t>(t)].push_back(i);
          if (++total == threads * per_thread) g_main_loop_quit(loop);
        }));
      }
    });
  }
  guint watchdog = g_timeout_add_seconds(
      20,
      [](gpointer l) {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  g_source_remove(watchdog);
  for (auto& p : posters) p.join();
  g_main_loop_unref(loop);
  EXPECT_FALSE(off_main);
  ASSERT_EQ(total, threads * per_thread);
  for (int t = 0; t < threads; ++t) {
    SCOPED_TRACE(t);
    std::vector<int> expected(per_thread);
    for (int i = 0; i < per_thread; ++i) expected[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(seen[static_cast<std::size_t>(t)], expected);
  }
}

TEST(HostMainThread, PostedFromATaskRunsAfterEverythingQueuedBefore) {
  auto main = MainThread::create();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::vector<int> order;
  main->post([&] {
    order.push_back(1);
    main->post([&] {
      order.push_back(3);
      g_main_loop_quit(loop);
    });
  });
  main->post([&] { order.push_back(2); });
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(HostMainThread, ShutDownRunsWhatIsQueuedThenRefuses) {
  auto main = MainThread::create();
  std::vector<int> order;
  main->post([&] {
    order.push_back(1);
    main->post([&] { order.push_back(2); });  // queued while shutting down: still run
  });
  main->shut_down();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_FALSE(main->post([&] { order.push_back(3); }));
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// A page stand-in: records every batch; completes it at once, later (from a source of its own on the
// loop, as a script call is answered) or only when the test says so.
struct RecordingSink : EventSink {
  enum class Done { AtOnce, Later, Held } mode = Done::AtOnce;
  std::shared_ptr<MainThread> main;
  std::vector<std::vector<std::string>> batches;  // the payloads of each batch
  std::vector<std::string> log;                   // batches and tasks, as the main thread ran them
  std::size_t held = 0;

  void deliver(std::vector<PageEvent> events) override {
    std::vector<std::string> payloads;
    std::string line = "events";
    for (auto& e : events) {
      payloads.push_back(e.json);
      line += " " + e.json;
    }
    batches.push_back(payloads);
    log.push_back(line);
    if (mode == Done::AtOnce) {
      main->events_done(events.size());
    } else if (mode == Done::Later) {
      struct Pending {
        std::shared_ptr<MainThread> main;
        std::size_t n;
      };
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer data) {
            auto* p = static_cast<Pending*>(data);
            p->main->events_done(p->n);
            return G_SOURCE_REMOVE;
          },
          new Pending{main, events.size()}, [](gpointer data) { delete static_cast<Pending*>(data); });
    } else {
      held += events.size();
    }
  }
};

// A sink of that mode, set as main's.
std::shared_ptr<RecordingSink> attach_sink(const std::shared_ptr<MainThread>& main,
                                           RecordingSink::Done mode = RecordingSink::Done::AtOnce) {
  auto sink = std::make_shared<RecordingSink>();
  sink->mode = mode;
  sink->main = main;
  main->set_event_sink(sink);
  return sink;
}

// Posts from a thread of its own, one event after the other, as a feed task does.
std::future<std::vector<bool>> post_events(std::shared_ptr<MainThread> main, std::string prefix, int count) {
  return std::async(std::launch::async, [main, prefix, count] {
    std::vector<bool> accepted;
    for (int i = 0; i < count; ++i)
      accepted.push_back(runtime::block_on(main->post_event(PageEvent{"e", prefix + std::to_string(i)})));
    return accepted;
  });
}

// Runs the loop until done() holds or 20 s have passed.
template <class F>
bool run_until(F done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::yield();
  }
  return true;
}

TEST(HostMainThreadEvents, ConsecutiveEventsGoInOneBatchAndKeepTheirPlaceAmongTasks) {
  auto main = MainThread::create();
  auto sink = attach_sink(main);
  // Posted before the loop turns, so everything waits in the queue together.
  std::thread([&] {
    runtime::block_on(main->post_event(PageEvent{"e", "1"}));
    runtime::block_on(main->post_event(PageEvent{"e", "2"}));
    main->post([&] { sink->log.push_back("title"); });
    runtime::block_on(main->post_event(PageEvent{"e", "3"}));
  }).join();
  ASSERT_TRUE(run_until([&] { return sink->log.size() == 3; }));
  EXPECT_EQ(sink->log, (std::vector<std::string>{"events 1 2", "title", "events 3"}));
}

TEST(HostMainThreadEvents, AFullBoundMakesTheEmitterWaitUntilThePageTakesEvents) {
  auto main = MainThread::create(3);
  auto sink = attach_sink(main, RecordingSink::Done::Held);
  std::atomic<int> accepted{0};
  std::thread emitter([&] {
    for (int i = 0; i < 5; ++i) {
      if (runtime::block_on(main->post_event(PageEvent{"e", std::to_string(i)}))) ++accepted;
    }
  });
  ASSERT_TRUE(run_until([&] { return accepted == 3; }));
  // The fourth stays waiting while three are at the page or queued behind its batch, however long
  // the loop turns.
  for (int i = 0; i < 20; ++i) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(accepted.load(), 3);
  std::size_t delivered = 0;
  ASSERT_TRUE(run_until([&] {
    if (sink->held > 0) {
      delivered += sink->held;
      const std::size_t n = sink->held;
      sink->held = 0;
      main->events_done(n);
    }
    return accepted == 5 && delivered == 5;
  }));
  emitter.join();
  EXPECT_EQ(main->events_high_water(), 3u);
  std::vector<std::string> seen;
  for (auto& b : sink->batches) seen.insert(seen.end(), b.begin(), b.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
}

// While a batch is out at the page, nothing posted after it runs, tasks included: the page gets its
// events and the answers of its calls in the order they were posted.
TEST(HostMainThreadEvents, WhatIsPostedAfterABatchWaitsUntilThePageIsDoneWithIt) {
  auto main = MainThread::create();
  auto sink = attach_sink(main, RecordingSink::Done::Held);
  std::thread([&] {
    runtime::block_on(main->post_event(PageEvent{"e", "1"}));
    main->post([&] { sink->log.push_back("reply"); });
    runtime::block_on(main->post_event(PageEvent{"e", "2"}));
  }).join();
  ASSERT_TRUE(run_until([&] { return sink->log.size() == 1; }));
  for (int i = 0; i < 20; ++i) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(sink->log, (std::vector<std::string>{"events 1"}));
  sink->held = 0;
  main->events_done(1);
  ASSERT_TRUE(run_until([&] { return sink->log.size() == 3; }));
  EXPECT_EQ(sink->log, (std::vector<std::string>{"events 1", "reply", "events 2"}));
}

// One emitter sending back to back and another that comes while the first waits for room: the
// second gets the next room, not the first's later events.
TEST(HostMainThreadEvents, WaitingEmittersGetRoomInTheOrderTheyCame) {
  auto main = MainThread::create(1);
  auto sink = attach_sink(main, RecordingSink::Done::Held);
  auto a = post_events(main, "a", 4);
  // a0 at the page, a1 waiting for room; then b0 comes and waits for its turn.
  ASSERT_TRUE(run_until([&] { return sink->held == 1 && main->emitters_waiting() == 1; }));
  auto b = post_events(main, "b", 1);
  ASSERT_TRUE(run_until([&] { return main->emitters_waiting() == 2; }));
  std::vector<std::string> seen;
  ASSERT_TRUE(run_until([&] {
    if (sink->held > 0) {
      sink->held = 0;
      main->events_done(1);
    }
    seen.clear();
    for (auto& batch : sink->batches) seen.insert(seen.end(), batch.begin(), batch.end());
    return seen.size() == 5;
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"a0", "a1", "b0", "a2", "a3"}));
  EXPECT_EQ(a.get(), std::vector<bool>(4, true));
  EXPECT_EQ(b.get(), std::vector<bool>{true});
}

TEST(HostMainThreadEvents, ShutDownReleasesAWaitingEmitterAndRefusesLaterOnes) {
  auto main = MainThread::create(1);
  auto sink = attach_sink(main, RecordingSink::Done::Held);
  ASSERT_TRUE(runtime::block_on(main->post_event(PageEvent{"e", "first"})));
  auto waiting = post_events(main, "w", 1);
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  main->shut_down();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the emitter hangs";
  EXPECT_EQ(waiting.get(), std::vector<bool>{false});
  EXPECT_FALSE(runtime::block_on(main->post_event(PageEvent{"e", "late"})));
  // What was queued before the end still went to the page.
  EXPECT_EQ(sink->batches, (std::vector<std::vector<std::string>>{{"first"}}));
}

// Emitters on two threads send back to back while the page answers each batch a turn later: every
// event arrives once, in each emitter's order, and what waits for the page never passes the bound.
TEST(HostMainThreadEvents, BackToBackEmittersStayWithinTheBoundAndInOrder) {
  constexpr std::size_t bound = 16;
  constexpr int per_emitter = 3000;
  auto main = MainThread::create(bound);
  auto sink = attach_sink(main, RecordingSink::Done::Later);
  auto a = post_events(main, "a", per_emitter);
  auto b = post_events(main, "b", per_emitter);
  auto delivered = [&] {
    std::size_t n = 0;
    for (auto& batch : sink->batches) n += batch.size();
    return n;
  };
  ASSERT_TRUE(run_until([&] { return delivered() == 2 * per_emitter; }));
  EXPECT_EQ(a.get(), std::vector<bool>(per_emitter, true));
  EXPECT_EQ(b.get(), std::vector<bool>(per_emitter, true));
  std::vector<std::string> seen_a, seen_b, want_a, want_b;
  for (auto& batch : sink->batches) {
    EXPECT_LE(batch.size(), bound);
    for (auto& p : batch) (p[0] == 'a' ? seen_a : seen_b).push_back(p);
  }
  for (int i = 0; i < per_emitter; ++i) {
    want_a.push_back("a" + std::to_string(i));
    want_b.push_back("b" + std::to_string(i));
  }
  EXPECT_EQ(seen_a, want_a);
  EXPECT_EQ(seen_b, want_b);
  EXPECT_LE(main->events_high_water(), bound);
}

// An event whose payload is its tag, a colon and padding up to `bytes`.
PageEvent sized_event(const std::string& tag, std::size_t bytes) {
  std::string json = tag + ":";
  json.resize(std::max(bytes, json.size()), 'x');
  return PageEvent{"e", std::move(json)};
}

std::string tag_of(const std::string& json) { return json.substr(0, json.find(':')); }

// Posts the events from a thread of its own, one after the other; counts those accepted.
std::thread post_sized(std::shared_ptr<MainThread> main, std::vector<std::size_t> sizes,
                       std::atomic<int>& accepted, std::atomic<int>& refused) {
  return std::thread([main, sizes, &accepted, &refused] {
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      const bool ok = runtime::block_on(main->post_event(sized_event(std::to_string(i), sizes[i])));
      ++(ok ? accepted : refused);
    }
  });
}

// The bytes bound what waits for the page as the count does: an emitter waits while the next event's
// bytes do not fit beside those out, an event larger than the whole bound goes once nothing else is
// out, and one still waiting when the host shuts down is released with false.
TEST(HostMainThreadEvents, TheByteBoundMakesTheEmitterWaitAndALargeEventGoesAlone) {
  const std::size_t bound = 1000;
  const std::size_t small = 400;  // with its record and name, two fit and a third does not
  ASSERT_LE(2 * held_bytes(sized_event("0", small)), bound);
  ASSERT_GT(3 * held_bytes(sized_event("0", small)), bound);
  auto main = MainThread::create(100, bound);
  auto sink = attach_sink(main, RecordingSink::Done::Held);
  std::atomic<int> accepted{0}, refused{0};
  auto emitter = post_sized(main, {small, small, small, 5 * bound, 1}, accepted, refused);
  auto settles_at = [&](int n) {
    if (!run_until([&] { return accepted == n; })) return false;
    for (int i = 0; i < 20; ++i) {
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return accepted == n;
  };
  auto page_takes = [&] {
    const std::size_t n = sink->held;
    sink->held = 0;
    main->events_done(n);
    return n;
  };
  EXPECT_TRUE(settles_at(2)) << "the third small event did not wait for bytes";
  // The page takes what it was handed, a batch at a time: the large event waits until all three
  // small ones are done.
  std::size_t done = 0;
  while (done < 3) {
    ASSERT_TRUE(run_until([&] { return sink->held > 0; }));
    done += page_takes();
    if (done < 3) {
      EXPECT_TRUE(settles_at(3)) << "the large event went in beside another";
    }
  }
  EXPECT_TRUE(settles_at(4)) << "the large event did not go once the rest was done";
  EXPECT_TRUE(run_until([&] { return main->emitters_waiting() == 1; }))
      << "the last event should wait behind the large one";
  main->shut_down();
  emitter.join();
  EXPECT_EQ(accepted.load(), 4);
  EXPECT_EQ(refused.load(), 1);
  std::vector<std::string> tags;
  for (const auto& b : sink->batches)
    for (const auto& p : b) tags.push_back(tag_of(p));
  EXPECT_EQ(tags, (std::vector<std::string>{"0", "1", "2", "3"}));
  EXPECT_EQ(sink->batches.back(), std::vector<std::string>{sized_event("3", 5 * bound).json})
      << "the large event did not go alone, or not whole";
}

// A batch holds at most PAGE_BATCH_BYTES of events, or one larger event alone; what did not fit opens
// the next batch, ahead of a task posted after it, whether the page takes a batch at once or later.
TEST(HostMainThreadEvents, ABatchStopsAtItsBytes) {
  constexpr std::size_t KB = 1024;
  constexpr std::size_t TASK = 0;  // in sizes: a task in place of an event
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"small ones together", {KB, KB, KB}, {"0 1 2"}},
      {"up to the batch bytes", {400 * KB, 400 * KB, 400 * KB}, {"0 1", "2"}},
      {"a large one alone", {KB, 3000 * KB, KB}, {"0", "1", "2"}},
      {"split ahead of a task", {400 * KB, 400 * KB, 400 * KB, TASK, KB}, {"0 1", "2", "task", "4"}},
  };
  for (const auto mode : {RecordingSink::Done::AtOnce, RecordingSink::Done::Later}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (mode == RecordingSink::Done::AtOnce ? ", at once" : ", later"));
      auto main = MainThread::create(100, 64 * 1024 * KB);
      auto sink = attach_sink(main, mode);
      // Posted before the loop turns, so everything waits in the queue together.
      std::thread([&] {
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
          if (c.sizes[i] == TASK) {
            main->post([&] { sink->log.push_back("task"); });
          } else {
            runtime::block_on(main->post_event(sized_event(std::to_string(i), c.sizes[i])));
          }
        }
      }).join();
      ASSERT_TRUE(run_until([&] { return sink->log.size() == c.log.size(); }));
      std::vector<std::string> got;
      std::size_t batch = 0;
      for (const auto& line : sink->log) {
        if (line == "task") {
          got.push_back(line);
          continue;
        }
        std::string tags;
        for (const auto& p : sink->batches.at(batch)) tags += (tags.empty() ? "" : " ") + tag_of(p);
        got.push_back(tags);
        ++batch;
      }
      EXPECT_EQ(got, c.log);
      for (const auto& b : sink->batches) {
        std::size_t bytes = 0;
        for (const auto& p : b) bytes += held_bytes(PageEvent{"e", p});
        if (b.size() > 1) {
          EXPECT_LE(bytes, MainThread::PAGE_BATCH_BYTES);
        }
      }
    }
  }
}

// GDK redraws at G_PRIORITY_HIGH_IDLE + 20; the queue must yield to it, however much is queued.
TEST(HostMainThread, QueuedWorkRunsAfterARedrawThatIsDue) {
  auto main = MainThread::create();
  std::vector<std::string> order;
  main->post([&] { order.push_back("posted"); });
  auto* redraw = g_idle_source_new();
  g_source_set_priority(redraw, G_PRIORITY_HIGH_IDLE + 20);
  g_source_set_callback(
      redraw,
      [](gpointer data) {
        static_cast<std::vector<std::string>*>(data)->push_back("redraw");
        return G_SOURCE_REMOVE;
      },
      &order, nullptr);
  g_source_attach(redraw, nullptr);
  g_source_unref(redraw);
  ASSERT_TRUE(run_until([&] { return order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<std::string>{"redraw", "posted"}));
}

}  // namespace
}  // namespace vantrel::host
