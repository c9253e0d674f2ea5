/*
 * Implements SessionFixture's helpers: commands go through the shared call helper with the
 * fixture's host and state. TearDown uses the captured log to check that every subscription
 * forwarder has finished.
 */
#include "support/session_fixture.hpp"

#include <vector>

#include "common/log.hpp"

namespace vantrel::testing {

void SessionFixture::TearDown() {
  // disconnect's stop ends and joins the session's forwarders, and every earlier session's were ended by
  // the start that replaced it; one still in its request write was left to end right after that write.
  testing::call(host, state, "disconnect");
  // Keeps a balance: each subscribe opens one, and each failure or stream-ended message closes
  // one. For example, two subscribes and one ended stream leave 1, so the wait continues until the
  // timeout.
  EXPECT_TRUE(logs.wait_for(
      [](const std::vector<LogRecord>& records) {
        long open = 0;
        for (const auto& r : records) {
          if (r.message.starts_with("Subscribing to ")) ++open;
          if (r.message.starts_with("Failed to subscribe to ") ||
              r.message.find(" stream ended for ") != std::string::npos)
            --open;
        }
        return open == 0;
      },
      std::chrono::seconds(5)))
      << "a subscription forwarder did not end:\n"
      << forwarder_lines();
}

Call SessionFixture::call(std::string command, std::string args, std::chrono::milliseconds timeout) {
  return testing::call(host, state, std::move(command), std::move(args), timeout);
}

std::string SessionFixture::text(std::string command, std::string args) {
  return answer_text(call(std::move(command), std::move(args)));
}

std::optional<EmittedEvent> SessionFixture::depth_update_with(const std::string& needle, std::size_t skip,
                                                              std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  // Starts at the (skip + 1)-th update: with skip = 2 the third is checked first, then the fourth,
  // and so on. Each wait gets only the time left to one deadline, so the total stays within
  // timeout.
  for (std::size_t n = skip + 1;; ++n) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0)) return std::nullopt;
    auto e = host->wait_for("depth-update", n, left);
    // No n-th update arrived in the time left.
    if (!e) return std::nullopt;
    if (e->json.find(needle) != std::string::npos) return e;
  }
}

std::string SessionFixture::forwarder_lines() const {
  std::string out;
  for (const auto& r : logs.records()) {
    if (r.target == log::IBKR_TARGET) out += r.message + "\n";
  }
  return out;
}

}  // namespace vantrel::testing
