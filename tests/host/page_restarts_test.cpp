/*
 * Checks PageRestarts::may_reload against tables of death times. Each case feeds its deaths in
 * order, as offsets from one fixed start, and compares the answers with those expected. The tables
 * expect a give-up once the limit of deaths falls inside the window, a death exactly one window
 * after the oldest one to leave that one outside, and a limit of zero to act as one.
 */
#include "host/page_restarts.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace vantrel::host {
namespace {

using namespace std::chrono_literals;

TEST(HostPageRestarts, GivesUpAtTheLimitWithinTheWindow) {
  struct Case {
    const char* name;
    std::optional<std::size_t> limit;  // none: the defaults
    std::vector<double> deaths;  // seconds after the start
    std::vector<bool> reloads;   // what may_reload answers for each
  };
  const Case cases[] = {
      {"third within a minute", std::nullopt, {0, 10, 59.9}, {true, true, false}},
      {"third one minute after the first", std::nullopt, {0, 30, 60}, {true, true, true}},
      {"the first has left the window", std::nullopt, {0, 50, 70, 100}, {true, true, true, false}},
      {"slow deaths go on forever", std::nullopt, {0, 61, 122, 183, 244}, {true, true, true, true, true}},
      {"a burst after a quiet spell", std::nullopt, {0, 100, 101, 102}, {true, true, true, false}},
      {"limit one gives up at once", 1, {0}, {false}},
      {"limit zero is one", 0, {0}, {false}},
      {"at the limit, each further death gives up too", 2, {0, 1, 2}, {true, false, false}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // With no limit the default constructor is used; the tables expect it to give up at the third
    // death inside sixty seconds.
    PageRestarts restarts = tc.limit ? PageRestarts(*tc.limit, 60s) : PageRestarts();
    const auto start = PageRestarts::Clock::time_point{} + 1000s;
    std::vector<bool> got;
    for (double s : tc.deaths) {
      // Fractional seconds such as 59.9 are cast to the clock's own duration. Worked case for 0,
      // 50, 70, 100: at 70 the death at 0 is 70 s old and out, so two are left and a reload is
      // allowed. At 100, 50, 70 and 100 all lie within 60 s, so the answer is false.
      got.push_back(restarts.may_reload(
          start + std::chrono::duration_cast<PageRestarts::Clock::duration>(std::chrono::duration<double>(s))));
    }
    EXPECT_EQ(got, tc.reloads);
  }
}

}  // namespace
}  // namespace vantrel::host
