#pragma once
// The narrow interface through which the shell reaches the webview host.
// The back end depends on nothing else of the host, so it runs end to end without a window.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"

namespace vantrel::shell {

// A window of the host. Every operation is carried out on the host's main thread;
// the awaitable ones complete once it has been.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  // Posts the title change; the result says only whether it could be posted.
  virtual Status set_title(std::string title) = 0;
  virtual boost::asio::awaitable<Status> set_always_on_top(bool enabled) = 0;
  virtual boost::asio::awaitable<Status> close() = 0;
};

// The running application, as the shell sees it.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Delivers the event with its JSON record to every listener of that name in every page. The
  // host holds a bounded number of events toward the page: while that is reached, the emit waits
  // for room. The name is copied at the call; nothing happens until the result is awaited.
  [[nodiscard]] virtual boost::asio::awaitable<Status> emit(std::string_view event, std::string json) = 0;
  // The window labelled "main" when it exists (with its webview), else null.
  virtual std::shared_ptr<Window> main_window() = 0;
};

// The answer to one call from the page: a JSON text on success, an error text otherwise.
using Reply = Result<std::string, std::string>;
// Answers one call from the page exactly once.
using Responder = std::function<void(Reply)>;

// One call of a command from the page, as the host delivers it.
struct Invoke {
  std::string command;
  std::string args_json;           // the page's argument object as JSON text
  std::shared_ptr<Window> window;  // the calling webview's window
  Responder respond;
};

}  // namespace vantrel::shell
