// The connect's name lookup: the resolver's own texts and codes, and a deadline that holds however
// long the lookup takes.
#include <netdb.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ibkr/connection.hpp"
#include "ibkr/name_lookup.hpp"
#include "runtime/executor.hpp"
#include "support/fake_gateway.hpp"

namespace vantrel::ibkr {
namespace {

using namespace std::chrono_literals;
using ::testing::MatchesRegex;
using vantrel::testing::FakeGateway;
using vantrel::testing::Fault;

// Puts a lookup in place for one test and the real one back afterwards.
class ScopedLookup {
 public:
  explicit ScopedLookup(NameLookup lookup) : before_(set_name_lookup_for_tests(std::move(lookup))) {}
  ~ScopedLookup() { set_name_lookup_for_tests(std::move(before_)); }

 private:
  NameLookup before_;
};

// Blocks every lookup until released (or for 60 s at most, so a broken deadline fails the test rather than
// hangs it), then answers `endpoints`. The state is shared with the lookup thread, which may outlive the
// test's own handle.
class SlowLookup {
 public:
  explicit SlowLookup(Endpoints endpoints) : state_(std::make_shared<State>()) {
    state_->endpoints = std::move(endpoints);
  }
  ~SlowLookup() { release(); }
  NameLookup lookup() const {
    return [state = state_](const std::string&, const std::string&) -> Result<Endpoints> {
      std::unique_lock lock(state->mutex);
      state->released.wait_for(lock, 60s, [&] { return state->done; });
      state->answered = true;
      return state->endpoints;
    };
  }
  bool answered() const {
    std::lock_guard lock(state_->mutex);
    return state_->answered;
  }
  void release() {
    std::lock_guard lock(state_->mutex);
    state_->done = true;
    state_->released.notify_all();
  }

 private:
  struct State {
    Endpoints endpoints;
    std::mutex mutex;
    std::condition_variable released;
    bool done = false;
    bool answered = false;
  };
  std::shared_ptr<State> state_;
};

Endpoints loopback(std::uint16_t port) {
  return {boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), port)};
}

std::string connect_error(const std::string& address) {
  auto r = runtime::block_on(connect_once(address, 1100));
  return r ? std::string("<connected>") : r.error().display();
}

TEST(IbkrNameLookup, FailuresShowTheResolverTextAndCode) {
  struct Case {
    const char* name;
    int code;
    int errno_value;
    std::string expected;
  };
  const Case cases[] = {
      {"no such name", EAI_NONAME, 0,
       std::string(gai_strerror(EAI_NONAME)) + " (os error " + std::to_string(EAI_NONAME) + ")"},
      {"temporary failure", EAI_AGAIN, 0,
       std::string(gai_strerror(EAI_AGAIN)) + " (os error " + std::to_string(EAI_AGAIN) + ")"},
      {"system error gives errno", EAI_SYSTEM, ENOMEM, "Cannot allocate memory (os error 12)"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(Error::lookup(tc.code, tc.errno_value).display(), tc.expected);
    ScopedLookup seam([&](const std::string&, const std::string&) -> Result<Endpoints> {
      return err(Error::lookup(tc.code, tc.errno_value));
    });
    EXPECT_EQ(connect_error("gateway.test:4001"), tc.expected);
  }
  EXPECT_EQ(std::string(gai_strerror(EAI_NONAME)), "Name or service not known");
}

TEST(IbkrNameLookup, RealLookupOfANameThatCannotResolve) {
  // Offline or not, the answer is the resolver's: a negative EAI code, not Asio's own texts.
  EXPECT_THAT(connect_error("no-such-host.invalid:4001"), MatchesRegex("[A-Z][^()]* \\(os error -[0-9]+\\)"));
  auto local = lookup_host("localhost", "4001");
  ASSERT_TRUE(local.ok()) << local.error().display();
  ASSERT_FALSE(local->empty());
  EXPECT_EQ(local->front().port(), 4001);
}

TEST(IbkrNameLookup, ALookupWithoutAddressesCannotResolveToAnyAddress) {
  ScopedLookup seam([](const std::string&, const std::string&) -> Result<Endpoints> { return Endpoints{}; });
  EXPECT_EQ(connect_error("gateway.test:4001"), "could not resolve to any address");
}

// The lookup takes longer than the whole attempt may: the attempt ends at its deadline, and the
// address that comes later is never connected to, neither to a gateway that never answers nor to one
// that would.
TEST(IbkrNameLookup, TheDeadlineHoldsThroughASlowLookup) {
  for (const Fault fault : {Fault::Stall, Fault::None}) {
    SCOPED_TRACE(fault == Fault::Stall ? "stalling gateway" : "live gateway");
    FakeGateway gw;
    gw.set_faults({}, fault);
    SlowLookup slow(loopback(gw.port()));
    ScopedLookup seam(slow.lookup());
    const auto started = std::chrono::steady_clock::now();
    const std::string text = connect_error("gateway.test:" + std::to_string(gw.port()));
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(text, connect_timeout_text());
    EXPECT_GE(waited, CONNECT_TIMEOUT - 500ms);
    // Ended by its own deadline, not by the lookup's answer: no upper bound on the time, which a busy
    // machine could pass.
    EXPECT_FALSE(slow.answered()) << "the attempt waited for the lookup";
    slow.release();  // the lookup answers after the deadline
    EXPECT_FALSE(gw.wait_for_connections(1, 1s)) << "a socket was opened after the deadline";
  }
}

}  // namespace
}  // namespace vantrel::ibkr
