// Opens the real window with the embedded page (the placeholder page with --placeholder) and a stub
// back end: get_state answers a disconnected state, and once
// the page has asked for it a few sample events follow. Closes itself after --seconds N.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "host/app.hpp"

namespace vantrel::host {
const PageAssets& placeholder_page_assets();
}

namespace {

// The disconnected state answered to get_state, which the page loads first.
constexpr const char* STATE =
    R"({"symbol":null,"connected":false,"depth":15,"ibkr_rows":10,"company_info":null,)"
    R"("stats_visible":true,"always_on_top":false})";

// Builds eight bid and eight ask levels stepping away from 187.20/187.21. For i=1 the bid is price
// 187.19, total 830, ARCA 460, NSDQ 370, and the ask is 187.22, 750, EDGX 430. std::to_string
// prints prices with six decimals, such as "187.190000".
std::string depth_update() {
  std::string bids, asks;
  for (int i = 0; i < 8; ++i) {
    // A comma goes before every entry but the first.
    if (i) bids += ",", asks += ",";
    bids += "{\"price\":" + std::to_string(187.20 - i * 0.01) +
            ",\"total_size\":" + std::to_string(900 - i * 70) + ",\"exchanges\":[[\"ARCA\"," +
            std::to_string(500 - i * 40) + "],[\"NSDQ\"," + std::to_string(400 - i * 30) + "]]}";
    asks += "{\"price\":" + std::to_string(187.21 + i * 0.01) +
            ",\"total_size\":" + std::to_string(700 + i * 50) + ",\"exchanges\":[[\"EDGX\"," +
            std::to_string(400 + i * 30) + "],[\"\"," + std::to_string(300 + i * 20) + "]]}";
  }
  return "{\"bids\":[" + bids + "],\"asks\":[" + asks +
         "],\"spread\":0.01,\"best_bid\":187.2,\"best_ask\":187.21,\"update_count\":42,\"pressure\":1.18,"
         "\"pressure_z\":0.7,\"cumulative_delta\":1250.0,\"upticks\":5,\"downticks\":3,\"total_volume\":"
         "1250000.0,"
         "\"vwap\":187.05}";
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 0;
  bool placeholder = false;
  for (int i = 1; i < argc; ++i) {
    // --seconds takes the next argument. A value that is not a number gives 0, and the window then
    // stays open.
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--placeholder") == 0) placeholder = true;
  }
  using namespace vantrel;
  host::PageAssets assets = host::placeholder_page_assets();
  // The placeholder assets are loaded first and replaced unless --placeholder was given.
  if (!placeholder) assets = host::embedded_page_assets();
  auto context = host::build_context_on_thread(assets);
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().c_str());
    // Exit code 101 marks a failure to build the context, to build the app or to run it.
    return 101;
  }
  // Set by the setup callback. The invoke handler copies it into its sender thread when get_state
  // arrives.
  std::shared_ptr<shell::AppHandle> app;
  host::Builder builder;
  builder.setup([&](std::shared_ptr<shell::AppHandle> handle) {
    app = handle;
    if (seconds <= 0) return;
    // Closes through the same window operation the back end uses.
    std::thread([handle, seconds] {
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
      auto window = handle->main_window();
      if (!window) return;
      boost::asio::io_context io;
      boost::asio::co_spawn(io, window->close(), boost::asio::detached);
      io.run();
    }).detach();
  });
  builder.invoke_handler([&](shell::Invoke invoke) {
    if (invoke.command == "get_state") {
      invoke.respond(std::string(STATE));
      // After 300 ms this thread emits company-info, one depth update, and five trades, ignoring
      // the emit results. Trade 0 has time 14:05:00, price 187.200000 and size 100.
      std::thread([app = app] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto emits = [](std::shared_ptr<shell::AppHandle> app) -> boost::asio::awaitable<void> {
          (void)co_await app->emit(
              "company-info", R"({"long_name":"SAMPLE CORP","industry":"Technology","category":"Software"})");
          (void)co_await app->emit("depth-update", depth_update());
          for (int i = 0; i < 5; ++i) {
            (void)co_await app->emit("trade-update", "{\"time\":\"14:05:0" + std::to_string(i) +
                                                         "\",\"price\":" + std::to_string(187.2 + i * 0.01) +
                                                         ",\"size\":" + std::to_string(100 * (i + 1)) +
                                                         ",\"exchange\":\"ARCA\"}");
          }
        };
        boost::asio::io_context io;
        boost::asio::co_spawn(io, emits(app), boost::asio::detached);
        io.run();
      }).detach();
      return true;
    }
    // These two names are answered with null. Any other name returns false, refusing the call.
    if (invoke.command == "report" || invoke.command == "echo") {
      invoke.respond(std::string("null"));
      return true;
    }
    return false;
  });
  // The built app takes ownership of the context.
  auto built = builder.build(std::move(*context));
  if (!built) {
    std::fprintf(stderr, "error while running application: %s\n", built.error().c_str());
    return 101;
  }
  std::printf("host_smoke: %s page\n", placeholder ? "placeholder" : "embedded");
  std::fflush(stdout);
  // run returns the loop's exit code, which main returns as its own.
  auto ran = (*built)->run();
  if (!ran) {
    std::fprintf(stderr, "error while running application: %s\n", ran.error().c_str());
    return 101;
  }
  std::printf("host_smoke: loop ended with %d\n", *ran);
  return *ran;
}
