#pragma once
// The whole back end inside one test: the fake gateway, the recording host standing in for the window,
// and the state, with a log capture that outlives them all.
//
// Flow: derive the test's fixture from SessionFixture, script `gw` in its constructor, drive the page's
// commands with call() and text(). TearDown disconnects and waits until every subscription forwarder
// ended: they are detached, hold the connection, and log until they end.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/fake_gateway.hpp"
#include "support/log_capture.hpp"
#include "support/recording_host.hpp"
#include "support/shell_calls.hpp"

namespace vantrel::testing {

class SessionFixture : public ::testing::Test {
 protected:
  using MakeArgs = std::function<Args(std::uint16_t port)>;
  explicit SessionFixture(const MakeArgs& make_args = args_for_port)
      : state(std::make_shared<shell::AppState>(make_args(gw.port()))) {}

  void TearDown() override;

  Call call(std::string command, std::string args = "{}",
            std::chrono::milliseconds timeout = std::chrono::seconds(15));
  // The answer as text: the value, "error: <text>", "<not recognised>" or "<no answer>".
  std::string text(std::string command, std::string args = "{}");
  // The first depth-update after the first `skip` ones whose record contains `needle`.
  std::optional<EmittedEvent> depth_update_with(const std::string& needle, std::size_t skip = 0,
                                                std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // The vantrel::ibkr lines so far, one a line.
  std::string forwarder_lines() const;

  LogCapture logs;  // first in, last out
  FakeGateway gw;
  std::shared_ptr<RecordingHost> host = RecordingHost::create();
  std::shared_ptr<shell::AppState> state;
};

}  // namespace vantrel::testing
