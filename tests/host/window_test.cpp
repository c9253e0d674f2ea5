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
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "host/app.hpp"
#include "host/host_handles.hpp"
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

  // A "report" of a page that closes its window: records the step; once the page listens, sends it
  // close_event; a page that failed has its window destroyed so the run ends.
  void close_step(shell::Invoke& inv, const char* close_event) {
    auto args = parse(inv.args_json);
    std::string step = args["step"].GetString();
    steps.push_back(step);
    inv.respond(std::string("null"));
    if (step == "listening") (void)emit_now(*app, close_event, "null");
    if (step == "error" && our_window()) gtk_widget_destroy(GTK_WIDGET(our_window()));
  }
};

class HostWindowTest : public ::testing::Test {
 protected:
  static inline std::string data_home;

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

  // Starts a watchdog so a broken page ends the loop instead of hanging the test.
  static guint watchdog(PageRun& run) {
    return g_timeout_add_seconds(
        60,
        [](gpointer p) {
          static_cast<PageRun*>(p)->timed_out = true;
          if (GtkWindow* w = our_window()) gtk_widget_destroy(GTK_WIDGET(w));
          return G_SOURCE_REMOVE;
        },
        &run);
  }
};

TEST_F(HostWindowTest, PageBridgeEventsNavigationAndClose) {
  PageRun run;
  CountingServer elsewhere;
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread io_thread([&] { io.run(); });
  const auto io_id = io_thread.get_id();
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

  auto context = build_context_on_thread(placeholder_page_assets());
  ASSERT_TRUE(context) << context.error();
  Builder builder;
  builder.setup([&](std::shared_ptr<shell::AppHandle> app) {
    run.setup_called = true;
    run.app = std::move(app);
  });
  builder.invoke_handler([&](shell::Invoke inv) {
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
    run.commands.push_back(inv.command);
    if (inv.command == "get_state") {
      inv.respond(std::string(STATE));
    } else if (inv.command == "echo") {
      inv.respond(inv.args_json);
    } else if (inv.command == "fail") {
      inv.respond(err(std::string("boom")));
    } else if (inv.command == "report") {
      auto args = parse(inv.args_json);
      std::string step = args["step"].GetString();
      run.steps.push_back(step);
      run.reports[step] = text(args["value"]);
      inv.respond(std::string("null"));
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
      } else if (step == "error") {
        if (GtkWindow* w = our_window()) gtk_widget_destroy(GTK_WIDGET(w));
      } else if (step == "after-navigation") {
        asio::co_spawn(io, closing_sequence(app->main_window()), asio::detached);
      }
    } else {
      return false;
    }
    return true;
  });
  auto built = builder.build(std::move(*context));
  ASSERT_TRUE(built) << built.error();
  auto& app = *built;
  guint dog = watchdog(run);
  int code = app->run();
  if (!run.timed_out) g_source_remove(dog);
  work.reset();
  io_thread.join();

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
  EXPECT_EQ(text(calls["loneSurrogateEmit"]),
            R"({"ok":false,"error":"the event is not valid UTF-8","type":"string"})");
  EXPECT_EQ(text(calls["loneSurrogateTitle"]),
            R"({"ok":false,"error":"the title is not valid UTF-8","type":"string"})");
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
  PageRun run;
  auto context = build_context_on_thread(placeholder_page_assets());
  ASSERT_TRUE(context) << context.error();
  Builder builder;
  builder.setup([&](std::shared_ptr<shell::AppHandle> app) { run.app = std::move(app); });
  builder.invoke_handler([&](shell::Invoke inv) {
    if (inv.command == "get_state") {
      inv.respond(std::string(STATE));
    } else if (inv.command == "report") {
      run.close_step(inv, "close-yourself");
    } else {
      return false;
    }
    return true;
  });
  auto built = builder.build(std::move(*context));
  ASSERT_TRUE(built) << built.error();
  guint dog = watchdog(run);
  int code = (*built)->run();
  if (!run.timed_out) g_source_remove(dog);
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
  PageRun run;
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread io_thread([&] { io.run(); });

  auto close_then_answer = [&](shell::Invoke inv) -> asio::awaitable<void> {
    Status closed = co_await inv.window->close();
    asio::steady_timer hold(io, std::chrono::milliseconds(300));
    co_await hold.async_wait(asio::use_awaitable);
    seen.answered = true;
    inv.respond(closed ? Result<std::string, std::string>(std::string("null")) : err(closed.error()));
  };

  auto context = build_context_on_thread(placeholder_page_assets());
  ASSERT_TRUE(context) << context.error();
  Builder builder;
  builder.setup([&](std::shared_ptr<shell::AppHandle> app) { run.app = std::move(app); });
  builder.invoke_handler([&](shell::Invoke inv) {
    if (inv.command == "get_state") {
      inv.respond(std::string(STATE));
    } else if (inv.command == "close_window") {
      asio::co_spawn(io, close_then_answer(std::move(inv)), asio::detached);
    } else if (inv.command == "report") {
      run.close_step(inv, "close-by-command");
    } else {
      return false;
    }
    return true;
  });
  auto built = builder.build(std::move(*context));
  ASSERT_TRUE(built) << built.error();
  GtkWindow* window = our_window();
  ASSERT_NE(window, nullptr);
  auto on_delete = +[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
    auto* s = static_cast<Seen*>(data);
    ++(s->answered ? s->closes_after_answer : s->closes_before_answer);
    return FALSE;  // let it close
  };
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &seen);
  guint dog = watchdog(run);
  int code = (*built)->run();
  if (!run.timed_out) g_source_remove(dog);
  work.reset();
  io_thread.join();

  EXPECT_FALSE(run.timed_out) << ::testing::PrintToString(run.steps);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(run.steps, (std::vector<std::string>{"calls", "listening"}));
  EXPECT_EQ(seen.closes_before_answer, 0) << "the window closed before the command's answer";
  EXPECT_EQ(seen.closes_after_answer, 1);
}

// Events emitted back to back from another thread, far more than the host holds toward the page:
// every one reaches the page in order, as its own event, and what waits for the page stays bounded.
TEST_F(HostWindowTest, BurstOfEventsReachesThePageInOrderWithinTheBound) {
  constexpr int burst = 5000;
  PageRun run;
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread io_thread([&] { io.run(); });
  std::atomic<int> emitted_ok{0};
  auto send_burst = [&](std::shared_ptr<shell::AppHandle> app) -> asio::awaitable<void> {
    for (int n = 1; n <= burst; ++n) {
      auto emitting =
          app->emit("burst", "{\"n\":" + std::to_string(n) + ",\"last\":" + std::to_string(burst) + "}");
      if (co_await std::move(emitting)) ++emitted_ok;
    }
  };

  auto context = build_context_on_thread(placeholder_page_assets());
  ASSERT_TRUE(context) << context.error();
  Builder builder;
  builder.setup([&](std::shared_ptr<shell::AppHandle> app) { run.app = std::move(app); });
  builder.invoke_handler([&](shell::Invoke inv) {
    if (inv.command == "get_state") {
      inv.respond(std::string(STATE));
    } else if (inv.command == "report") {
      auto args = parse(inv.args_json);
      std::string step = args["step"].GetString();
      run.steps.push_back(step);
      run.reports[step] = text(args["value"]);
      inv.respond(std::string("null"));
      if (step == "listening") asio::co_spawn(io, send_burst(run.app), asio::detached);
      if ((step == "burst" || step == "error") && our_window()) gtk_widget_destroy(GTK_WIDGET(our_window()));
    } else {
      return false;
    }
    return true;
  });
  auto built = builder.build(std::move(*context));
  ASSERT_TRUE(built) << built.error();
  guint dog = watchdog(run);
  int code = (*built)->run();
  if (!run.timed_out) g_source_remove(dog);
  work.reset();
  io_thread.join();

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

}  // namespace
}  // namespace vantrel::host
