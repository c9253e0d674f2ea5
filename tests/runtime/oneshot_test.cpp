/*
 * Tests a one-shot value holder. A task parked in wait_into resumes with the first value passed to
 * set, and every later set returns false. A wait started after the value is set returns it at
 * once. Aborting a parked waiter ends its task without writing its output and without setting the
 * value.
 */
#include "runtime/oneshot.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "runtime_test_util.hpp"

namespace {
using namespace vantrel::runtime;
using namespace vantrel::testing;

// Writes through out only after the wait resumes, so an aborted wait leaves out as it was. The
// shared pointers keep shot and out alive for as long as the task runs.
Async<void> wait_into(std::shared_ptr<OneShot<std::string>> shot, std::shared_ptr<std::string> out) {
  auto waiting = shot->wait();
  *out = co_await std::move(waiting);
}

TEST(RuntimeOneShot, WaitersResumeWithTheFirstValue) {
  auto shot = std::make_shared<OneShot<std::string>>();
  auto a = std::make_shared<std::string>();
  auto early = spawn(wait_into(shot, a));
  // Gives the spawned task time to park in its wait, so the finished check shows that nothing but
  // set can end it.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(early.finished()) << "no value yet";
  EXPECT_TRUE(shot->set("first"));
  EXPECT_FALSE(shot->set("second")) << "only the first value is kept";
  EXPECT_TRUE(joined_within(std::move(early)));
  EXPECT_EQ(*a, "first");
  // A wait after the value was set returns it at once.
  EXPECT_EQ(block_on(shot->wait()), "first");
}

TEST(RuntimeOneShot, AbortedWaitEndsTheTask) {
  auto shot = std::make_shared<OneShot<std::string>>();
  auto out = std::make_shared<std::string>("untouched");
  auto h = spawn(wait_into(shot, out));
  std::this_thread::sleep_for(10ms);
  // Aborts while the task is parked. out keeps "untouched" and is_set stays false, so the abort
  // neither delivers a value nor stores one.
  h.abort();
  EXPECT_TRUE(joined_within(std::move(h)));
  EXPECT_EQ(*out, "untouched");
  EXPECT_FALSE(shot->is_set());
}
}  // namespace
