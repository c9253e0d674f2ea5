/*
 * Tests route_call, which takes a command name and JSON arguments from the page plus the call's
 * origin, and either hands the call to the app's CommandHandler or runs it as a host operation
 * named "plugin:<group>|<op>" against a HostEnvironment, answering through a responder. Recorder
 * keeps handler calls, environment effects and answers in one locked log, so a test compares the
 * whole ordered sequence at once. FakeEnv writes each host effect into that log. StubWindow is the
 * window every origin carries. Each test runs calls through the fixture's call() and then compares
 * rec.take() with the lines it expects.
 */
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/bridge.hpp"
#include "host/permissions.hpp"

namespace vantrel::host {
namespace {

using Reply = Result<std::string, std::string>;

// Records every effect in one sequence, answers included, so their order shows.
struct Recorder {
  // The log is locked because one test answers from a thread of its own while the test thread
  // later reads the log.
  std::mutex mutex;
  std::vector<std::string> log;
  void add(std::string s) {
    std::lock_guard lock(mutex);
    log.push_back(std::move(s));
  }
  // Moving the vector out returns all lines recorded so far and leaves the log empty, so each case
  // in a loop starts from nothing.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::move(log);
  }
};

// Each override logs its effect with the window label it was given and returns a default Status,
// which the bridge reports as "ok null".
struct FakeEnv : HostEnvironment {
  Recorder& rec;
  explicit FakeEnv(Recorder& r) : rec(r) {}
  Status emit(std::string_view event, std::string json) override {
    // The JSON is logged as the bridge hands it over, so the tests can see how a payload was
    // re-serialised.
    rec.add("emit " + std::string(event) + " " + json);
    return {};
  }
  Status set_title(const std::string& label, std::string title) override {
    rec.add("title " + label + " " + title);
    return {};
  }
  Status set_always_on_top(const std::string& label, bool on) override {
    rec.add("on_top " + label + (on ? " true" : " false"));
    return {};
  }
  Status close(const std::string& label) override {
    rec.add("close " + label);
    return {};
  }
};

// Its operations do nothing. The tests only check that the handler receives this same object, by
// pointer comparison.
struct StubWindow : shell::Window {
  std::string label() const override { return "main"; }
  Status set_title(std::string) override { return {}; }
  boost::asio::awaitable<Status> set_always_on_top(bool) override { co_return Status{}; }
  boost::asio::awaitable<Status> close() override { co_return Status{}; }
};

class HostBridgeTest : public ::testing::Test {
 protected:
  Recorder rec;
  FakeEnv env{rec};
  std::shared_ptr<shell::Window> window = std::make_shared<StubWindow>();
  // These are the resolved grants the app runs with. Tests that need no grant pass an empty
  // PermissionTables instead.
  PermissionTables granted = resolve_grants();

  // Answers go into the same log as effects, as "ok <value>" or "error <text>", so a test shows
  // whether an answer came before or after an effect.
  shell::Responder responder() {
    return [this](Reply r) { rec.add(r ? "ok " + r.value() : "error " + r.error()); };
  }
  // Every call comes from a local execution context and carries the fixture's window. The label
  // defaults to "main", the label the grants are checked against.
  void call(const PermissionTables& tables, const CommandHandler& handler, std::string cmd, std::string args,
            std::string label = "main") {
    route_call(tables, handler, env, std::move(cmd), std::move(args),
               CallOrigin{std::move(label), ExecutionContext::local, window}, responder());
  }
};

TEST_F(HostBridgeTest, OwnCommandsReachTheHandlerWithoutAnyGrant) {
  // With empty tables, the app's own command names still reach the handler, so only host
  // operations are gated by grants.
  const PermissionTables none;  // not even the resolved grants
  for (const char* name : {"connect", "disconnect", "set_depth", "set_stats_visible", "set_always_on_top",
                           "get_state", "close_window"}) {
    SCOPED_TRACE(name);
    // Logs what arrived and whether the origin's window came with it, answers "null", and returns
    // true to claim the call.
    CommandHandler handler = [&](shell::Invoke inv) {
      rec.add("handler " + inv.command + " " + inv.args_json +
              (inv.window == window ? " window" : " no window"));
      inv.respond(std::string("null"));
      return true;
    };
    // The same arguments go to every name and must arrive byte for byte.
    call(none, handler, name, R"({"depth":20})");
    EXPECT_EQ(rec.take(), (std::vector<std::string>{
                              "handler " + std::string(name) + R"( {"depth":20} window)", "ok null"}));
  }
}

TEST_F(HostBridgeTest, NamesTheHandlerRefusesGetTheNotFoundText) {
  CommandHandler handler = [&](shell::Invoke inv) {
    rec.add("handler " + inv.command);
    return false;  // drops the invoke unanswered, as the dispatcher does
  };
  // The near misses differ only in case, spelling or a trailing space, so the handler is still
  // asked and refuses each of them. The bridge then answers with the not-found text.
  for (const char* name : {"foo", "Connect", "getState", "get_state "}) {
    SCOPED_TRACE(name);
    call(granted, handler, name, "{}");
    EXPECT_EQ(rec.take(), (std::vector<std::string>{"handler " + std::string(name),
                                                    "error command " + std::string(name) + " not found"}));
  }
  // No handler installed at all.
  call(granted, nullptr, "get_state", "{}");
  // Without a handler the bridge gives the same not-found answer, and nothing else is logged.
  EXPECT_EQ(rec.take(), std::vector<std::string>{"error command get_state not found"});
}

TEST_F(HostBridgeTest, ThePageIsAnsweredExactlyOnce) {
  // Answers and then claims not to know the name: the first answer stands.
  CommandHandler answers_then_refuses = [&](shell::Invoke inv) {
    // Only this first answer reaches the page. The later answer and the refusal after it add
    // nothing to the log.
    inv.respond(err(std::string("first")));
    inv.respond(std::string("second"));
    return false;
  };
  call(granted, answers_then_refuses, "x", "{}");
  EXPECT_EQ(rec.take(), std::vector<std::string>{"error first"});

  // Keeps the responder and answers later from another thread.
  std::thread later;
  CommandHandler deferred = [&](shell::Invoke inv) {
    // The copied responder outlives both the handler and route_call, so the answer arrives after
    // the call has returned.
    later = std::thread([r = inv.respond] { r(std::string("42")); });
    return true;
  };
  call(granted, deferred, "get_state", "{}");
  // The thread is joined before reading the log, so "ok 42" is in it when compared.
  later.join();
  EXPECT_EQ(rec.take(), std::vector<std::string>{"ok 42"});
}

TEST_F(HostBridgeTest, HostOperations) {
  // No case logs a "handler" line, so none of these "plugin:" names is ever passed to the handler.
  CommandHandler handler = [&](shell::Invoke inv) {
    rec.add("handler " + inv.command);
    return false;
  };
  struct Case {
    const char* name;
    std::string cmd, args, label;
    std::vector<std::string> effects;
  };
  // Argument errors name the key that failed in backticks. Text that is not JSON, and a payload of
  // 2,000,000 unclosed brackets, are both reported as a missing `event` string. A payload nested
  // 127 deep passes and one nested 200 deep is refused. A lone surrogate escape is refused as not
  // UTF-8, while a surrogate pair becomes the four bytes of one character. Keys the operation does
  // not read are not checked. Close is answered before the window closes.
  const Case cases[] = {
      {"listen answers the handler id",
       "plugin:event|listen",
       R"({"event":"depth-update","handler":7})",
       "main",
       {"ok 7"}},
      {"listen needs an event name",
       "plugin:event|listen",
       R"({"handler":7})",
       "main",
       {"error invalid args `event` for event.listen: expected a string"}},
      {"listen refuses odd event names",
       "plugin:event|listen",
       R"({"event":"a b","handler":7})",
       "main",
       {"error invalid args `event` for event.listen: expected letters, digits, '-', '/', ':' or '_'"}},
      {"listen needs a handler id",
       "plugin:event|listen",
       R"({"event":"x","handler":-1})",
       "main",
       {"error invalid args `handler` for event.listen: expected an unsigned integer"}},
      {"arguments that are not JSON",
       "plugin:event|listen",
       "not json",
       "main",
       {"error invalid args `event` for event.listen: expected a string"}},
      {"unlisten", "plugin:event|unlisten", R"({"event":"x","id":3})", "main", {"ok null"}},
      {"emit re-serialises the payload",
       "plugin:event|emit",
       R"({"event":"x","payload":{ "a" : [1, 2.5] }})",
       "main",
       {R"(emit x {"a":[1,2.5]})", "ok null"}},
      {"emit of a payload nested too deep to re-serialise",
       "plugin:event|emit",
       R"({"event":"x","payload":)" + std::string(2'000'000, '['),
       "main",
       {"error invalid args `event` for event.emit: expected a string"}},
      {"emit of a payload nested 100 deep",
       "plugin:event|emit",
       R"({"event":"x","payload":)" + std::string(100, '[') + std::string(100, ']') + "}",
       "main",
       {"emit x " + std::string(100, '[') + std::string(100, ']'), "ok null"}},
      {"emit without payload", "plugin:event|emit", R"({"event":"x"})", "main", {"emit x null", "ok null"}},
      {"emit of a lone low surrogate in the payload",
       "plugin:event|emit",
       R"({"event":"x","payload":{"a":["\udc00"]}})",
       "main",
       {"error invalid args `payload` for event.emit: holds text that is not valid UTF-8"}},
      {"emit of a lone high surrogate in the payload",
       "plugin:event|emit",
       R"({"event":"x","payload":"a\ud800b"})",
       "main",
       {"error invalid args `payload` for event.emit: holds text that is not valid UTF-8"}},
      {"emit of a lone surrogate in a key of the payload",
       "plugin:event|emit",
       R"({"event":"x","payload":{"\ud800":1}})",
       "main",
       {"error invalid args `payload` for event.emit: holds text that is not valid UTF-8"}},
      {"emit of a surrogate pair",
       "plugin:event|emit",
       R"({"event":"x","payload":"\ud83d\ude00"})",
       "main",
       {"emit x \"\xF0\x9F\x98\x80\"", "ok null"}},
      {"emit of a lone surrogate in the event name",
       "plugin:event|emit",
       R"({"event":"\udfff","payload":1})",
       "main",
       {"error invalid args `event` for event.emit: holds text that is not valid UTF-8"}},
      {"emit of raw bytes that are not UTF-8",
       "plugin:event|emit",
       "{\"event\":\"x\",\"payload\":\"\xC3\x28\"}",
       "main",
       {"error invalid args `payload` for event.emit: holds text that is not valid UTF-8"}},
      {"emit of a well-formed payload nested too deep",
       "plugin:event|emit",
       R"({"event":"x","payload":)" + std::string(200, '[') + std::string(200, ']') + "}",
       "main",
       {"error invalid args `payload` for event.emit: nested too deeply"}},
      {"emit of a payload at the nesting bound",
       "plugin:event|emit",
       R"({"event":"x","payload":)" + std::string(127, '[') + std::string(127, ']') + "}",
       "main",
       {"emit x " + std::string(127, '[') + std::string(127, ']'), "ok null"}},
      {"emit beside faulty keys it does not read",
       "plugin:event|emit",
       R"({"deep":)" + std::string(200, '[') + std::string(200, ']') + R"(,"event":"x","odd":"\ud800","payload":1})",
       "main",
       {"emit x 1", "ok null"}},
      {"set title", "plugin:window|set_title", R"({"value":"T"})", "main", {"title main T", "ok null"}},
      {"set title of a lone surrogate",
       "plugin:window|set_title",
       R"({"value":"T\udc00"})",
       "main",
       {"error invalid args `value` for window.set_title: holds text that is not valid UTF-8"}},
      {"set title needs a string",
       "plugin:window|set_title",
       R"({"value":5})",
       "main",
       {"error invalid args `value` for window.set_title: expected a string"}},
      {"always on top",
       "plugin:window|set_always_on_top",
       R"({"value":true})",
       "main",
       {"on_top main true", "ok null"}},
      {"close answers before it closes", "plugin:window|close", "{}", "main", {"ok null", "close main"}},
      {"resize refused",
       "plugin:window|set_size",
       R"({"width":1,"height":1})",
       "main",
       {"error window.set_size not allowed on window main"}},
      {"granted but not offered",
       "plugin:menu|new",
       "{}",
       "main",
       {"error menu.new is not offered by this host"}},
      {"other window refused",
       "plugin:event|listen",
       R"({"event":"x","handler":1})",
       "other",
       {"error event.listen not allowed on window other"}},
      {"malformed operation name",
       "plugin:event",
       "{}",
       "main",
       {"error plugin:event is not a host operation"}},
  };
  // SCOPED_TRACE puts the case name on any failure, because every case runs in this one test.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    call(granted, handler, tc.cmd, tc.args, tc.label);
    EXPECT_EQ(rec.take(), tc.effects);
  }
}

// A host operation needs its grant on the calling window. With the grant present, it is still
// refused when the call comes from a remote execution context.
TEST_F(HostBridgeTest, HostOperationsNeedTheirGrant) {
  const PermissionTables none;
  call(none, nullptr, "plugin:event|listen", R"({"event":"x","handler":1})");
  EXPECT_EQ(rec.take(), std::vector<std::string>{"error event.listen not allowed on window main"});
  // Same grants and label as the passing cases, so only the remote context explains this refusal
  // and its distinct text.
  route_call(granted, nullptr, env, "plugin:event|listen", R"({"event":"x","handler":1})",
             CallOrigin{"main", ExecutionContext::remote, window}, responder());
  EXPECT_EQ(rec.take(), std::vector<std::string>{"error event.listen not allowed for this origin"});
}

}  // namespace
}  // namespace vantrel::host
