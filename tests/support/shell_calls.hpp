#pragma once
// Helpers shared by the shell's tests: calling a command through the dispatcher and waiting for its
// answer, reading the state, and a local port on which nothing listens.
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <rapidjson/document.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "runtime/executor.hpp"
#include "shell/app_state.hpp"
#include "shell/dispatcher.hpp"
#include "support/recording_host.hpp"

namespace vantrel::testing {

using shell::AppState;
using shell::Invoke;

using Answer = Result<std::string, std::string>;

// Dispatches like the host does and waits for the page's answer. None when the name was not
// recognised (the host would then reject the call) or no answer came in time.
struct Call {
  bool recognised = false;
  std::optional<Answer> answer;
};

inline std::future<Answer> dispatch(const std::shared_ptr<RecordingHost>& host,
                                    const std::shared_ptr<AppState>& state, std::string command,
                                    std::string args, bool* recognised) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  Invoke invoke{std::move(command), std::move(args), host->window(),
                [promise](Answer a) { promise->set_value(std::move(a)); }};
  *recognised = shell::dispatch_command(host, state, std::move(invoke));
  return future;
}

inline Call call(const std::shared_ptr<RecordingHost>& host, const std::shared_ptr<AppState>& state,
                 std::string command, std::string args = "{}",
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  Call c;
  auto future = dispatch(host, state, std::move(command), std::move(args), &c.recognised);
  if (c.recognised && future.wait_for(timeout) == std::future_status::ready) c.answer = future.get();
  return c;
}

inline std::string answer_text(const Call& c) {
  if (!c.recognised) return "<not recognised>";
  if (!c.answer) return "<no answer>";
  return c.answer->ok() ? c.answer->value() : "error: " + c.answer->error();
}

inline std::string state_json(const std::shared_ptr<RecordingHost>& host,
                              const std::shared_ptr<AppState>& state) {
  return answer_text(call(host, state, "get_state"));
}

template <class T>
T read(runtime::AsyncMutex<T>& field) {
  return *runtime::block_on(field.lock());
}

template <class T>
bool holds(runtime::AsyncMutex<std::optional<T>>& field) {
  return runtime::block_on(field.lock())->has_value();
}

// Whether the task in the slot has ended within the timeout (false for an empty slot).
inline bool task_ended_within(runtime::AsyncMutex<std::optional<runtime::TaskHandle>>& slot,
                              std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    {
      auto task = runtime::block_on(slot.lock());
      if (!task->has_value()) return false;
      if ((*task)->finished()) return true;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

template <class T>
void write(runtime::AsyncMutex<T>& field, T value) {
  *runtime::block_on(field.lock()) = std::move(value);
}

// A port on 127.0.0.1 that was just free: connecting to it is refused.
inline std::uint16_t refused_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

inline Args args_for_port(std::uint16_t port) {
  Args a;
  a.host = "127.0.0.1";
  a.port = port;
  return a;
}

inline rapidjson::Document parse(const std::string& json) {
  rapidjson::Document d;
  d.Parse(json.c_str());
  return d;
}

}  // namespace vantrel::testing
