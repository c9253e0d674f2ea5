#include <glib.h>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/main_thread.hpp"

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

}  // namespace
}  // namespace vantrel::host
