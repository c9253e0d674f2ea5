// The real window under a display: the page loads over the app scheme, the bridge answers
// through WebKit, events reach listeners, navigation away is refused and closing ends the loop.
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <webkit2/webkit2.h>

#include "host/app.hpp"
#include "host/host_handles.hpp"
#include "host/page_assets.hpp"
#include "pointer.hpp"
#include "proto/messages.hpp"
#include "shell/app_state.hpp"
#include "shell/dispatcher.hpp"
#include "shell/setup_app.hpp"
#include "support/fake_gateway.hpp"
#include "support/log_capture.hpp"
#include "support/shell_calls.hpp"
#include "test_pages.hpp"

namespace vantrel::host {
namespace {

namespace asio = boost::asio;

constexpr const char* STATE =
    R"({"symbol":null,"connected":false,"depth":15,"ibkr_rows":10,"company_info":null,)"
    R"("stats_visible":true,"always_on_top":false})";

rapidjson::Document parse(const std::string& json) {
  rapidjson::Document d;
  d.Parse(json.c_str());
  return d;
}

std::string text(const rapidjson::Value& v) {
  rapidjson::StringBuffer b;
  rapidjson::Writer<rapidjson::StringBuffer> w(b);
  v.Accept(w);
  return b.GetString();
}

// Runs one emit to its end on a private io_context on the calling thread. For a few events only: once
// the host's bound were reached it would wait here for room.
Status emit_now(shell::AppHandle& app, std::string_view event, std::string json) {
  asio::io_context io;
  Status result = err(std::string("the emit did not end"));
  auto emitting = app.emit(event, std::move(json));
  asio::co_spawn(io, std::move(emitting), [&](std::exception_ptr, Status s) { result = std::move(s); });
  io.run();
  return result;
}

GtkWindow* our_window() {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    if (gtk_widget_get_visible(GTK_WIDGET(w)) && gtk_window_get_window_type(w) == GTK_WINDOW_TOPLEVEL)
      found = w;
  }
  g_list_free(all);
  return found;
}

// This process's WebKit web processes, found by their (cut) process name.
std::set<int> web_processes() {
  std::set<int> out;
  DIR* proc = opendir("/proc");
  if (!proc) return out;
  while (dirent* e = readdir(proc)) {
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto open = line.find(" ("), close = line.rfind(") ");
    if (open == std::string::npos || close == std::string::npos || close + 4 >= line.size()) continue;
    const std::string name = line.substr(open + 2, close - open - 2);
    const char state = line[close + 2];
    const int ppid = std::atoi(line.c_str() + close + 4);
    if (name == "WebKitWebProces" && ppid == getpid() && state != 'Z') out.insert(std::atoi(line.c_str()));
  }
  closedir(proc);
  return out;
}

std::set<int> kill_web_processes() {
  auto pids = web_processes();
  for (int pid : pids) kill(pid, SIGKILL);
  return pids;
}

// A web server on 127.0.0.1 that counts the requests reaching it: a refused navigation sends none.
class CountingServer {
 public:
  CountingServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 8) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port_ = ntohs(a.sin_port);
    }
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) continue;
        ++requests_;
        char buf[2048];
        (void)!read(c, buf, sizeof buf);
        const char reply[] = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<p>away</p>";
        (void)!write(c, reply, sizeof reply - 1);
        close(c);
      }
    });
  }
  ~CountingServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int requests() const { return requests_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// Everything the page reports, by step; touched on the main thread only.
struct PageRun {
  std::map<std::string, std::string> reports;
  std::vector<std::string> steps;
  std::vector<std::string> commands;
  bool setup_called_before_first_command = false;
  bool setup_called = false;
  std::shared_ptr<shell::AppHandle> app;
  std::string title_at_first_call, title_after_calls;
  int width = 0, height = 0;
  bool resizable = false;
  int icon_size = 0;
  bool timed_out = false;

  // The calls every test page makes at its start: get_state, echo and fail. False for any other.
  static bool answer_start_up(shell::Invoke& inv) {
    if (inv.command == "get_state") {
      inv.respond(std::string(STATE));
    } else if (inv.command == "echo") {
      inv.respond(inv.args_json);
    } else if (inv.command == "fail") {
      inv.respond(err(std::string("boom")));
    } else {
      return false;
    }
    return true;
  }

  // A "report" of the page: records its step (and its value, when it has one), answers it and gives
  // the step.
  std::string report(shell::Invoke& inv) {
    auto args = parse(inv.args_json);
    std::string step = args["step"].GetString();
    steps.push_back(step);
    reports[step] = args.HasMember("value") ? text(args["value"]) : std::string("null");
    inv.respond(std::string("null"));
    return step;
  }
};

// An io_context kept running on a thread of its own, the way the back end's coroutines run off the
// main thread. join() lets it run out of the work given to it and waits for that; leaving early (a
// failed assertion) stops it instead, so a test never hangs on work that cannot end.
class IoThread {
 public:
  IoThread() : thread_([this] { io_.run(); }), id_(thread_.get_id()) {}
  ~IoThread() {
    if (!thread_.joinable()) return;
    io_.stop();
    join();
  }
  IoThread(const IoThread&) = delete;
  IoThread& operator=(const IoThread&) = delete;

  void join() {
    work_.reset();
    if (thread_.joinable()) thread_.join();
  }
  asio::io_context& io() { return io_; }
  std::thread::id id() const { return id_; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::thread thread_;
  std::thread::id id_;
};

// What the tests vary in the window they build.
struct WindowOptions {
  const PageAssets* assets = &placeholder_page_assets();
  SetupHook setup;  // empty: the handle is kept in the fixture's run.app
  std::optional<PageRestarts> restarts;

  WindowOptions& with_assets(const PageAssets& page) {
    assets = &page;
    return *this;
  }
  WindowOptions& with_setup(SetupHook hook) {
    setup = std::move(hook);
    return *this;
  }
  WindowOptions& with_restarts(PageRestarts limit) {
    restarts = limit;
    return *this;
  }
};

using StepHook = std::function<void(const std::string& step)>;
using OtherCommand = std::function<bool(shell::Invoke& inv)>;

class HostWindowTest : public ::testing::Test {
 protected:
  static inline std::string data_home;
  PageRun run;

  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/oriel-host-test-XXXXXX";
    if (mkdtemp(tmpl)) data_home = tmpl;
    // Before GLib reads it for the first time in this process.
    setenv("XDG_DATA_HOME", data_home.c_str(), 1);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    std::filesystem::remove_all(data_home, ec);
  }

  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no DISPLAY: run under xvfb-run";
  }

  // The window on opts' page, its calls answered by handler. Null, with the reason recorded as a
  // failure, when the context or the window cannot be made.
  std::unique_ptr<App> build(CommandHandler handler, WindowOptions opts = {}) {
    auto context = build_context_on_thread(*opts.assets);
    if (!context) {
      ADD_FAILURE() << context.error();
      return nullptr;
    }
    Builder builder;
    if (opts.setup) {
      builder.setup(std::move(opts.setup));
    } else {
      builder.setup([this](std::shared_ptr<shell::AppHandle> app) { run.app = std::move(app); });
    }
    if (opts.restarts) builder.page_restarts(*opts.restarts);
    builder.invoke_handler(std::move(handler));
    auto built = builder.build(std::move(*context));
    if (!built) {
      ADD_FAILURE() << built.error();
      return nullptr;
    }
    return std::move(*built);
  }

  // The handler of the placeholder page: records every command and answers the start-up calls; a
  // report is recorded and answered, then its step goes to on_step, and a page that failed has its
  // window destroyed so the run ends. Any other command goes to other (false: not ours).
  CommandHandler page_handler(StepHook on_step, OtherCommand other = {}) {
    return [this, on_step = std::move(on_step), other = std::move(other)](shell::Invoke inv) {
      run.commands.push_back(inv.command);
      if (PageRun::answer_start_up(inv)) return true;
      if (inv.command == "report") {
        const std::string step = run.report(inv);
        on_step(step);
        if (step == "error" && our_window()) gtk_widget_destroy(GTK_WIDGET(our_window()));
        return true;
      }
      return other && other(inv);
    };
  }

  // Once the page listens, sends it close_event: a page that closes its own window.
  StepHook close_once_listening(const char* close_event) {
    return [this, close_event](const std::string& step) {
      if (step == "listening") (void)emit_now(*run.app, close_event, "null");
    };
  }

  // Runs the app's loop under a watchdog, so a broken page ends the loop instead of hanging the test.
  auto run_watched(App& app) {
    guint dog = g_timeout_add_seconds(
        60,
        [](gpointer p) {
          static_cast<PageRun*>(p)->timed_out = true;
          if (GtkWindow* w = our_window()) gtk_widget_destroy(GTK_WIDGET(w));
          return G_SOURCE_REMOVE;
        },
        &run);
    auto ran = app.run();
    if (!run.timed_out) g_source_remove(dog);
    return ran;
  }
};

TEST_F(HostWindowTest, PageBridgeEventsNavigationAndClose) {
  CountingServer elsewhere;
  IoThread io;
  const auto io_id = io.id();
  std::vector<std::pair<std::string, bool>> window_ops;  // (what, completed on the io thread)
  std::mutex ops_mutex;

  auto closing_sequence = [&](std::shared_ptr<shell::Window> window) -> asio::awaitable<void> {
    auto record = [&](std::string what, Status s) {
      std::lock_guard lock(ops_mutex);
      window_ops.emplace_back(what + (s ? " ok" : " failed: " + s.error()),
                              std::this_thread::get_id() == io_id);
    };
    record("always on top", co_await window->set_always_on_top(true));
    record("title", window->set_title("Closing"));
    record("close", co_await window->close());
  };

  auto page = page_handler([&](const std::string& step) {
    auto app = run.app;
    if (step == "calls") {
      if (GtkWindow* w = our_window()) run.title_after_calls = gtk_window_get_title(w);
    } else if (step == "listening") {
      // From another thread, as the back end emits.
      std::thread([app] {
        (void)emit_now(*app, "nobody-listens", R"({"x":1})");
        for (int n = 1; n <= 3; ++n) (void)emit_now(*app, "ping", "{\"n\":" + std::to_string(n) + "}");
      }).join();
    } else if (step == "events") {
      (void)emit_now(*app, "navigate", "{\"url\":\"" + elsewhere.url() + "\"}");
    } else if (step == "after-navigation") {
      asio::co_spawn(io.io(), closing_sequence(app->main_window()), asio::detached);
    }
  });
  auto built = build(
      [&](shell::Invoke inv) {
        if (run.commands.empty()) {
          run.setup_called_before_first_command = run.setup_called;
          GtkWindow* w = our_window();
          if (w) {
            run.title_at_first_call = gtk_window_get_title(w);
            gtk_window_get_size(w, &run.width, &run.height);
            run.resizable = gtk_window_get_resizable(w);
            GdkPixbuf* icon = gtk_window_get_icon(w);
            run.icon_size = icon ? gdk_pixbuf_get_width(icon) * 100 + gdk_pixbuf_get_height(icon) : 0;
          }
        }
        return page(std::move(inv));
      },
      WindowOptions().with_setup([&](std::shared_ptr<shell::AppHandle> app) {
        run.setup_called = true;
        run.app = std::move(app);
      }));
  ASSERT_TRUE(built);
  auto& app = built;
  auto ran = run_watched(*app);
  int code = ran ? *ran : -1;
  io.join();

  EXPECT_FALSE(run.timed_out) << "steps seen: " << ::testing::PrintToString(run.steps);
  EXPECT_EQ(run.reports.count("error"), 0u) << run.reports["error"];
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(run.setup_called_before_first_command);
  EXPECT_EQ(run.steps, (std::vector<std::string>{"calls", "listening", "events", "after-navigation"}));

  // The window as configured.
  EXPECT_EQ(run.title_at_first_call, "Oriel");
  EXPECT_EQ(run.width, 760);
  EXPECT_EQ(run.height, 450);
  EXPECT_TRUE(run.resizable);
  EXPECT_EQ(run.icon_size, 1616);

  // Commands through the real bridge.
  auto calls = parse(run.reports["calls"]);
  ASSERT_TRUE(calls.IsObject()) << run.reports["calls"];
  EXPECT_EQ(text(calls["state"]), std::string(R"({"ok":true,"value":)") + STATE + "}");
  EXPECT_EQ(text(calls["echo"]), R"({"ok":true,"value":{"list":[1,"two",null],"nested":{"yes":true}}})");
  EXPECT_EQ(text(calls["unknown"]), R"({"ok":false,"error":"command nope not found","type":"string"})");
  EXPECT_EQ(text(calls["fail"]), R"({"ok":false,"error":"boom","type":"string"})");
  EXPECT_EQ(text(calls["resize"]),
            R"({"ok":false,"error":"window.set_size not allowed on window main","type":"string"})");
  EXPECT_EQ(
      text(calls["loneSurrogateEmit"]),
      R"({"ok":false,"error":"invalid args `payload` for event.emit: holds text that is not valid UTF-8","type":"string"})");
  EXPECT_EQ(
      text(calls["loneSurrogateTitle"]),
      R"({"ok":false,"error":"invalid args `value` for window.set_title: holds text that is not valid UTF-8","type":"string"})");
  EXPECT_EQ(text(calls["title"]), R"({"ok":true,"value":null})");
  EXPECT_EQ(run.title_after_calls, "Bridge title");
  // The policy as served: the hashed inline script ran, nothing else inline did; styles may be inline.
  EXPECT_EQ(
      text(calls["policy"]),
      R"j({"hashedInline":true,"unhashedInline":false,"eval":false,"inlineStyle":"rgb(255, 200, 0)"})j");
  // The unknown command still reached the handler, which refused it.
  EXPECT_NE(std::find(run.commands.begin(), run.commands.end(), "nope"), run.commands.end());

  // Events: every listener of the name, in order of registration, each emit in order; the
  // removed listener got nothing.
  EXPECT_EQ(
      run.reports["events"],
      R"([{"who":"first","event":"ping","payload":{"n":1}},{"who":"second","event":"ping","payload":{"n":1}},)"
      R"({"who":"first","event":"ping","payload":{"n":2}},{"who":"second","event":"ping","payload":{"n":2}},)"
      R"({"who":"first","event":"ping","payload":{"n":3}},{"who":"second","event":"ping","payload":{"n":3}}])");

  // Navigation away and a new window were refused: nothing reached the other server, the page is
  // still ours.
  EXPECT_EQ(run.reports["after-navigation"], R"({"href":"app://localhost/index.html","openRefused":true})");
  EXPECT_EQ(elsewhere.requests(), 0);

  // Window operations from a coroutine: carried out, completed back on the coroutine's thread.
  EXPECT_EQ(window_ops, (std::vector<std::pair<std::string, bool>>{
                            {"always on top ok", true}, {"title ok", true}, {"close ok", true}}));

  // After the loop: no window, and nothing can be posted any more.
  EXPECT_EQ(run.app->main_window(), nullptr);
  EXPECT_FALSE(emit_now(*run.app, "ping", "{}"));

  // The webview's data folder, named by the identifier.
  EXPECT_EQ(app->data_dir(), data_home + "/com.tarnwell.vantrel");
  EXPECT_TRUE(std::filesystem::is_directory(app->data_dir()));
  EXPECT_FALSE(std::filesystem::is_empty(app->data_dir()));
}

TEST_F(HostWindowTest, PageClosesTheWindowThroughTheHostOperation) {
  auto built = build(page_handler(close_once_listening("close-yourself")));
  ASSERT_TRUE(built);
  auto ran = run_watched(*built);
  int code = ran ? *ran : -1;
  EXPECT_FALSE(run.timed_out) << ::testing::PrintToString(run.steps);
  // Closed by the page's call, not by the test giving up on an error.
  EXPECT_EQ(run.steps, (std::vector<std::string>{"calls", "listening"}));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(run.app->main_window(), nullptr);
}

// The close_window command closes the calling window only after its answer has gone to the page.
// The answer is held back a while, so a close that does not wait for it comes first.
TEST_F(HostWindowTest, CloseWindowCommandAnswersBeforeTheWindowCloses) {
  struct Seen {
    std::atomic<bool> answered{false};
    int closes_before_answer = 0;  // main thread only, like the signal
    int closes_after_answer = 0;
  } seen;
  IoThread io;

  auto close_then_answer = [&](shell::Invoke inv) -> asio::awaitable<void> {
    Status closed = co_await inv.window->close();
    asio::steady_timer hold(io.io(), std::chrono::milliseconds(300));
    co_await hold.async_wait(asio::use_awaitable);
    seen.answered = true;
    inv.respond(closed ? Result<std::string, std::string>(std::string("null")) : err(closed.error()));
  };

  auto built = build(page_handler(close_once_listening("close-by-command"), [&](shell::Invoke& inv) {
    if (inv.command != "close_window") return false;
    asio::co_spawn(io.io(), close_then_answer(std::move(inv)), asio::detached);
    return true;
  }));
  ASSERT_TRUE(built);
  GtkWindow* window = our_window();
  ASSERT_NE(window, nullptr);
  auto on_delete = +[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
    auto* s = static_cast<Seen*>(data);
    ++(s->answered ? s->closes_after_answer : s->closes_before_answer);
    return FALSE;  // let it close
  };
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &seen);
  auto ran = run_watched(*built);
  int code = ran ? *ran : -1;
  io.join();

  EXPECT_FALSE(run.timed_out) << ::testing::PrintToString(run.steps);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(run.steps, (std::vector<std::string>{"calls", "listening"}));
  EXPECT_EQ(seen.closes_before_answer, 0) << "the window closed before the command's answer";
  EXPECT_EQ(seen.closes_after_answer, 1);
}

// The page's web process killed while a call of its page is pending and the back end goes on
// emitting: the host logs it, loads the page again in a new web process, and the new page starts up
// and is answered as the first one was. The held call's late answer goes nowhere.
TEST_F(HostWindowTest, AKilledWebProcessIsReplacedByAFreshPage) {
  testing::LogCapture logs;
  std::vector<std::pair<std::string, std::string>> reports;  // (step, value), every page
  std::optional<shell::Invoke> held;
  std::set<int> killed, fresh;

  auto on_step = [&](const std::string& step) {
    reports.emplace_back(step, run.reports[step]);
    if (step == "listening" && killed.empty()) {
      (void)emit_now(*run.app, "hold-a-call", "null");
    } else if (step == "listening") {
      fresh = web_processes();
      if (held) held->respond(std::string("\"late\""));
      held.reset();
      (void)emit_now(*run.app, "close-yourself", "null");
    }
  };
  auto built = build(page_handler(on_step, [&](shell::Invoke& inv) {
    if (inv.command != "hold") return false;
    held.emplace(std::move(inv));
    killed = kill_web_processes();
    std::thread([app = run.app] {
      for (int n = 1; n <= 20; ++n) (void)emit_now(*app, "ping", "{\"n\":" + std::to_string(n) + "}");
    }).join();
    return true;
  }));
  ASSERT_TRUE(built);
  auto ran = run_watched(*built);

  EXPECT_FALSE(run.timed_out) << ::testing::PrintToString(run.steps);
  ASSERT_TRUE(ran.ok()) << ran.error();
  EXPECT_EQ(*ran, 0);
  // The first page held its call and died; the second started up in full and closed the window.
  EXPECT_EQ(run.steps, (std::vector<std::string>{"calls", "listening", "calls", "listening"}));
  EXPECT_EQ(std::count(run.commands.begin(), run.commands.end(), "get_state"), 2);
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[2], reports[0]);
  EXPECT_FALSE(killed.empty());
  EXPECT_FALSE(fresh.empty());
  for (int pid : fresh) EXPECT_EQ(killed.count(pid), 0u) << "web process " << pid << " was killed";
  EXPECT_EQ(logs.messages(spdlog::level::err, "vantrel_gui"),
            std::vector<std::string>{"The page's web process crashed; loading the page again"});
}

// A page that keeps dying is not loaded forever: at the limit the loop ends with the reason.
TEST_F(HostWindowTest, AWebProcessThatKeepsDyingEndsTheLoopWithTheReason) {
  testing::LogCapture logs;
  int kills = 0;
  auto built = build(page_handler([&](const std::string& step) {
                       if (step == "listening" && !kill_web_processes().empty()) ++kills;
                     }),
                     // Two deaths within ten minutes: the test stays well inside the window however slow
                     // the machine.
                     WindowOptions().with_restarts(PageRestarts(2, std::chrono::minutes(10))));
  ASSERT_TRUE(built);
  auto ran = run_watched(*built);

  EXPECT_FALSE(run.timed_out) << ::testing::PrintToString(run.steps);
  EXPECT_EQ(kills, 2);
  EXPECT_EQ(run.steps, (std::vector<std::string>{"calls", "listening", "calls", "listening"}));
  ASSERT_FALSE(ran.ok());
  EXPECT_EQ(ran.error(), "the page's web process ended 2 times within 600 s");
  EXPECT_EQ(logs.messages(spdlog::level::err, "vantrel_gui"),
            (std::vector<std::string>{"The page's web process crashed; loading the page again",
                                      "The page's web process crashed: 2 times within 600 s, giving up"}));
}

// What the page sends straight to the native handler is read whole and refused when it is not
// valid text; titles beyond what the window system takes are refused, the last good one stays.
TEST_F(HostWindowTest, PageInputThatIsNotValidIsRefusedByTheHost) {
  std::string refusals;
  std::size_t title_bytes = 0;
  auto built = build(page_handler([&](const std::string& step) {
    if (step == "listening") (void)emit_now(*run.app, "refusals", "null");
    if (step == "refusals") {
      refusals = run.reports[step];
      if (GtkWindow* w = our_window()) title_bytes = std::string(gtk_window_get_title(w)).size();
      if (our_window()) gtk_widget_destroy(GTK_WIDGET(our_window()));
    }
  }));
  ASSERT_TRUE(built);
  auto ran = run_watched(*built);

  EXPECT_FALSE(run.timed_out) << ::testing::PrintToString(run.steps);
  ASSERT_TRUE(ran.ok()) << ran.error();
  EXPECT_EQ(run.steps, (std::vector<std::string>{"calls", "listening", "refusals"}));
  auto seen = parse(refusals);
  ASSERT_TRUE(seen.IsObject()) << refusals;
  // A NUL in the command or the arguments, a lone surrogate in either: refused, nothing run. A pair
  // of surrogates is text like any other.
  EXPECT_EQ(text(seen["raw"]),
            R"([{"ok":false,"error":"malformed call"},{"ok":false,"error":"malformed call"},)"
            R"({"ok":false,"error":"malformed call"},{"ok":false,"error":"malformed call"},)"
            R"({"ok":true,"value":"{\"s\":\")"
            "\xF0\x9F\x98\x80"
            R"(\"}"}])");
  EXPECT_EQ(std::count(run.commands.begin(), run.commands.end(), "get_state"), 1);
  EXPECT_EQ(std::count(run.commands.begin(), run.commands.end(), "echo"), 2);  // the page's own, the pair
  const std::string too_long =
      R"j({"ok":false,"error":"the title is too long (at most 65536 bytes)","type":"string"})j";
  EXPECT_EQ(text(seen["titles"]), "[" + too_long + "," + too_long + R"(,{"ok":true,"value":null}])");
  EXPECT_EQ(title_bytes, 65536u);
}

// Events emitted back to back from another thread, far more than the host holds toward the page:
// every one reaches the page in order, as its own event, and what waits for the page stays bounded.
TEST_F(HostWindowTest, BurstOfEventsReachesThePageInOrderWithinTheBound) {
  constexpr int burst = 5000;
  IoThread io;
  std::atomic<int> emitted_ok{0};
  auto send_burst = [&](std::shared_ptr<shell::AppHandle> app) -> asio::awaitable<void> {
    for (int n = 1; n <= burst; ++n) {
      auto emitting =
          app->emit("burst", "{\"n\":" + std::to_string(n) + ",\"last\":" + std::to_string(burst) + "}");
      if (co_await std::move(emitting)) ++emitted_ok;
    }
  };

  auto built = build(page_handler([&](const std::string& step) {
    if (step == "listening") asio::co_spawn(io.io(), send_burst(run.app), asio::detached);
    if (step == "burst" && our_window()) gtk_widget_destroy(GTK_WIDGET(our_window()));
  }));
  ASSERT_TRUE(built);
  auto ran = run_watched(*built);
  int code = ran ? *ran : -1;
  io.join();

  EXPECT_FALSE(run.timed_out) << ::testing::PrintToString(run.steps);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(emitted_ok.load(), burst);
  EXPECT_EQ(run.reports["burst"], R"({"count":5000,"inOrder":true})");
  auto* handle = dynamic_cast<HostHandle*>(run.app.get());
  ASSERT_NE(handle, nullptr);
  EXPECT_GT(handle->events_high_water(), 0u);
  EXPECT_LE(handle->events_high_water(), handle->event_bound());
  RecordProperty("events_high_water", static_cast<int>(handle->events_high_water()));
}

// The real page and back end against a gateway that holds the contract details of a restart: the page's
// Disconnect while its set_depth restart waits on them stands. The page is driven and read by scripts
// run in it, the way its own handlers run.
struct PageScript {
  WebKitWebView* view = nullptr;
  std::string last;  // the last script's result as text, "<error: ...>" when it failed
  bool done = true;

  static WebKitWebView* find(GtkWidget* w) {
    if (!w) return nullptr;
    if (WEBKIT_IS_WEB_VIEW(w)) return WEBKIT_WEB_VIEW(w);
    if (!GTK_IS_CONTAINER(w)) return nullptr;
    WebKitWebView* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* l = children; l && !found; l = l->next) found = find(GTK_WIDGET(l->data));
    g_list_free(children);
    return found;
  }
  void run(const std::string& script) {
    done = false;
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* self = static_cast<PageScript*>(data);
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value) {
            char* t = jsc_value_to_string(value);
            self->last = t ? t : "";
            g_free(t);
            g_object_unref(value);
          } else {
            self->last = std::string("<error: ") + (error ? error->message : "?") + ">";
            if (error) g_error_free(error);
          }
          self->done = true;
        },
        this);
  }
};

TEST_F(HostWindowTest, DisconnectDuringARestartStandsOnThePage) {
  namespace gp = gateway_proto;
  testing::LogCapture logs;
  testing::FakeGateway gw;
  std::atomic<bool> hold_details{false};
  gw.set_responder([&](const testing::ReceivedFrame& f) -> std::vector<ibkr::FieldWriter> {
    const int sv = gw.server_version();
    if (f.fields.size() < 3) return {};
    const int id = std::atoi(f.fields[2].c_str());
    if (f.fields[0] == "9" && !hold_details) {
      return {gp::contract_data(sv, id, gp::ContractDataRecord{}), gp::contract_data_end(id)};
    }
    if (f.fields[0] == "10") return {gp::market_depth_l2(sv, id, 0, "NSDQ", 0, 1, 10.0, 100)};
    return {};
  });
  auto is_request = [](std::size_t connection, const char* id) {
    return [connection, id](const testing::ReceivedFrame& f) {
      return f.connection == connection && !f.fields.empty() && f.fields[0] == id;
    };
  };

  struct Run {
    std::shared_ptr<shell::AppHandle> app;
    std::shared_ptr<shell::AppState> state;
    std::vector<std::string> commands;  // main thread
    std::mutex mutex;
    std::vector<std::string> set_depth_answers;  // answered on the run time's threads
    PageScript page;
    int step = 0;
    int ticks = 0;
    bool timed_out = false;
    std::string shown;  // status text, button text, after the end
    std::string title;
  } page_run;
  const Args args = testing::args_for_port(gw.port());

  auto built = build(
      [&](shell::Invoke inv) {
        page_run.commands.push_back(inv.command);
        if (inv.command == "set_depth") {
          inv.respond = [&page_run, respond = std::move(inv.respond)](Result<std::string, std::string> a) {
            {
              std::lock_guard lock(page_run.mutex);
              page_run.set_depth_answers.push_back(a.ok() ? a.value() : "error: " + a.error());
            }
            respond(std::move(a));
          };
        }
        return shell::dispatch_command(page_run.app, page_run.state, std::move(inv));
      },
      WindowOptions()
          .with_assets(embedded_page_assets())
          .with_setup([&](std::shared_ptr<shell::AppHandle> app) {
            page_run.app = app;
            page_run.state = shell::setup_app(args, std::move(app));
          }));
  ASSERT_TRUE(built);

  struct Drive {
    Run* run;
    testing::FakeGateway* gw;
    std::atomic<bool>* hold;
    std::function<bool(std::size_t, const char*)> seen;
  } drive{&page_run, &gw, &hold_details, [&](std::size_t c, const char* id) {
            return gw.wait_for_frame(is_request(c, id), std::chrono::milliseconds(0)).has_value();
          }};
  // One step at a time, each once the page or the gateway shows the last one's effect.
  auto tick = +[](gpointer p) -> gboolean {
    auto& d = *static_cast<Drive*>(p);
    auto& r = *d.run;
    if (++r.ticks > 600) {  // 30 s
      r.timed_out = true;
      if (GtkWindow* w = our_window()) gtk_widget_destroy(GTK_WIDGET(w));
      return G_SOURCE_REMOVE;
    }
    if (!r.page.done) return G_SOURCE_CONTINUE;
    switch (r.step) {
      case 0:  // the page has started up: connect from its symbol field
        if (std::find(r.commands.begin(), r.commands.end(), "get_state") == r.commands.end()) break;
        r.page.view = PageScript::find(GTK_WIDGET(our_window()));
        if (!r.page.view) break;
        r.page.run(
            "document.getElementById('symbol-input').value = 'abc';"
            "document.getElementById('connect-btn').click(); 'ok'");
        ++r.step;
        break;
      case 1:  // the session runs: hold the next contract details and step the depth up by key
        if (!d.seen(0, "10")) break;
        d.hold->store(true);
        r.page.run(
            "document.activeElement.blur();"
            "document.dispatchEvent(new KeyboardEvent('keydown', {key: '+'})); 'ok'");
        ++r.step;
        break;
      case 2:  // the restart waits on the held details: the user clicks Disconnect
        if (!d.seen(1, "9")) break;
        r.page.run("document.getElementById('connect-btn').click(); 'ok'");
        ++r.step;
        break;
      case 3: {  // the restart has given up; what the page shows a while later
        std::lock_guard lock(r.mutex);
        if (r.set_depth_answers.empty() || !d.gw->wait_closed(1, std::chrono::milliseconds(0))) break;
        r.step = 4;
        r.ticks = 600 - 20;  // one more second
        break;
      }
      case 4:
        if (r.ticks < 590) break;
        r.page.run(
            "document.getElementById('status-text').textContent + ' | ' +"
            "document.getElementById('connect-btn').textContent");
        ++r.step;
        break;
      case 5:
        r.shown = r.page.last;
        if (GtkWindow* w = our_window()) {
          r.title = gtk_window_get_title(w);
          gtk_widget_destroy(GTK_WIDGET(w));
        }
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  };
  g_timeout_add(50, tick, &drive);
  auto ran = built->run();
  ASSERT_TRUE(ran.ok()) << ran.error();

  EXPECT_FALSE(page_run.timed_out) << "stopped at step " << page_run.step;
  EXPECT_EQ(page_run.shown, "Disconnected | Connect");
  EXPECT_EQ(page_run.title, "Oriel");
  {
    std::lock_guard lock(page_run.mutex);
    EXPECT_EQ(page_run.set_depth_answers,
              std::vector<std::string>{"error: Session start cancelled by disconnect"});
  }
  const auto disconnects = std::count(page_run.commands.begin(), page_run.commands.end(), "disconnect");
  EXPECT_EQ(disconnects, 1);
  EXPECT_TRUE(gw.wait_closed(0)) << "the first session's connection stayed open";
  EXPECT_FALSE(gw.wait_for_frame(is_request(1, "10"), std::chrono::milliseconds(0)))
      << "the restart requested depth";
  EXPECT_EQ(gw.connection_count(), 2u);
  ASSERT_TRUE(page_run.state);
  EXPECT_FALSE(testing::read(page_run.state->connected));
  EXPECT_FALSE(testing::holds(page_run.state->shutdown_tx));
  EXPECT_TRUE(logs.messages(spdlog::level::err).empty());
}

// A right-click at a point of the view.
void right_click(WebKitWebView* view, double x, double y) {
  int origin_x = 0, origin_y = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view)), &origin_x, &origin_y);
  testing::right_click_at(origin_x + static_cast<int>(x), origin_y + static_cast<int>(y));
}

// The real page, right-clicked on the ladder and then in the symbol box: only the symbol box has a menu, and
// it holds editing items only. The menus are read where the engine would show them (a handler after the
// host's) and never popped up.
TEST_F(HostWindowTest, ARightClickOffersNoNavigation) {
  struct Seen {
    std::vector<std::pair<bool, std::vector<WebKitContextMenuAction>>> menus;  // (editable, items)
    PageScript page;
    int step = 0;
    int ticks = 0;
    bool timed_out = false;
    bool started = false;
    double ladder_x = 0, ladder_y = 0, box_x = 0, box_y = 0;
    int asked = 0;
  } seen;
  auto built = build(
      [&](shell::Invoke inv) {
        if (inv.command == "get_state") seen.started = true;
        inv.respond(std::string(inv.command == "get_state" ? STATE : "null"));
        return true;
      },
      WindowOptions().with_assets(embedded_page_assets()));
  ASSERT_TRUE(built);
  // Beside the corner where other window tests, run at the same time on the same display, open theirs: the
  // clicks are the display's own.
  gtk_window_move(our_window(), 820, 360);
  seen.page.view = PageScript::find(GTK_WIDGET(our_window()));
  ASSERT_NE(seen.page.view, nullptr);
  auto on_menu = +[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                     gpointer data) -> gboolean {
    std::vector<WebKitContextMenuAction> items;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
      auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
      items.push_back(webkit_context_menu_item_is_separator(item)
                          ? WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION
                          : webkit_context_menu_item_get_stock_action(item));
    }
    static_cast<Seen*>(data)->menus.emplace_back(webkit_hit_test_result_context_is_editable(hit), items);
    return TRUE;  // seen; not shown
  };
  g_signal_connect_after(seen.page.view, "context-menu", G_CALLBACK(on_menu), &seen);
  // Every menu the engine asks for, whatever the handlers make of it.
  const guint signal = g_signal_lookup("context-menu", WEBKIT_TYPE_WEB_VIEW);
  const gulong hook = g_signal_add_emission_hook(
      signal, 0,
      +[](GSignalInvocationHint*, guint, const GValue*, gpointer data) -> gboolean {
        ++static_cast<Seen*>(data)->asked;
        return TRUE;
      },
      &seen, nullptr);

  auto tick = +[](gpointer p) -> gboolean {
    auto& s = *static_cast<Seen*>(p);
    if (++s.ticks > 600) {  // 30 s
      s.timed_out = true;
      if (GtkWindow* w = our_window()) gtk_widget_destroy(GTK_WIDGET(w));
      return G_SOURCE_REMOVE;
    }
    if (!s.page.done || !s.started) return G_SOURCE_CONTINUE;
    switch (s.step) {
      case 0:  // where the ladder and the symbol box are, once the page has run its start
        s.page.run(
            "(() => { const at = (id) => { const r = document.getElementById(id).getBoundingClientRect();"
            " return [r.x + r.width / 2, r.y + r.height / 2]; };"
            " return [...at('book-container'), ...at('symbol-input')].join(' '); })()");
        ++s.step;
        break;
      case 1:
        if (std::sscanf(s.page.last.c_str(), "%lf %lf %lf %lf", &s.ladder_x, &s.ladder_y, &s.box_x,
                        &s.box_y) != 4) {
          ADD_FAILURE() << "the page said " << s.page.last;
          gtk_widget_destroy(GTK_WIDGET(our_window()));
          return G_SOURCE_REMOVE;
        }
        right_click(s.page.view, s.ladder_x, s.ladder_y);
        ++s.step;
        break;
      case 2:  // the engine has asked for the ladder's menu: a click while it works on one is not seen
        if (s.asked < 1) break;
        right_click(s.page.view, s.box_x, s.box_y);
        ++s.step;
        break;
      case 3:  // the symbol box's menu comes after whatever the ladder's click brought
        if (s.menus.empty() || !s.menus.back().first) break;
        gtk_widget_destroy(GTK_WIDGET(our_window()));
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  };
  g_timeout_add(50, tick, &seen);
  auto ran = built->run();
  g_signal_remove_emission_hook(signal, hook);
  ASSERT_TRUE(ran.ok()) << ran.error();

  EXPECT_FALSE(seen.timed_out) << "stopped at step " << seen.step << " with " << seen.menus.size()
                               << " menus";
  EXPECT_EQ(seen.asked, 2);
  ASSERT_EQ(seen.menus.size(), 1u) << "the ladder had a menu";
  EXPECT_TRUE(seen.menus[0].first);
  const std::set<WebKitContextMenuAction> editing = {
      WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,     WEBKIT_CONTEXT_MENU_ACTION_CUT,
      WEBKIT_CONTEXT_MENU_ACTION_COPY,          WEBKIT_CONTEXT_MENU_ACTION_PASTE,
      WEBKIT_CONTEXT_MENU_ACTION_DELETE,        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
      WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, WEBKIT_CONTEXT_MENU_ACTION_UNICODE,
      WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,  WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT};
  const auto& items = seen.menus[0].second;
  EXPECT_NE(std::find(items.begin(), items.end(), WEBKIT_CONTEXT_MENU_ACTION_PASTE), items.end());
  for (auto action : items) EXPECT_EQ(editing.count(action), 1u) << "item " << action;
}

}  // namespace
}  // namespace vantrel::host
