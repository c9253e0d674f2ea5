#pragma once
// The desktop host: one GTK window with a WebKit view showing the embedded page, the app's own
// scheme, the script bridge and the event loop.
//
// Flow (main thread): Builder().setup(hook).invoke_handler(handler).build(context) -> App;
// App::run() calls the setup hook once, then runs the loop until the main window is destroyed
// and returns 0, or until the host cannot go on (the page's web process keeps dying) and returns
// why. The AppHandle and Window it hands out may be used from any thread.
#include <functional>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "host/app_context.hpp"
#include "host/bridge.hpp"
#include "host/page_restarts.hpp"
#include "shell/host_api.hpp"

namespace vantrel::host {

using SetupHook = std::function<void(std::shared_ptr<shell::AppHandle>)>;

class App;

class Builder {
 public:
  Builder& setup(SetupHook hook);
  Builder& invoke_handler(CommandHandler handler);
  // How often the page's web process may end before the host gives up (default: the third time
  // within a minute).
  Builder& page_restarts(PageRestarts restarts);
  // Creates the window from the context's configuration. Fails (with the reason) when GTK cannot
  // start, e.g. without a display.
  Result<std::unique_ptr<App>, std::string> build(AppContext context);

 private:
  SetupHook setup_;
  CommandHandler handler_;
  PageRestarts restarts_;
};

class App {
 public:
  struct Impl;
  explicit App(std::shared_ptr<Impl> impl);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  std::shared_ptr<shell::AppHandle> handle() const;
  // The folder holding the webview's persistent data.
  const std::string& data_dir() const;
  Result<int, std::string> run();

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace vantrel::host
