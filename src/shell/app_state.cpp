#include "shell/app_state.hpp"

namespace vantrel::shell {

// ibkr_rows and depth are declared before args, so they are copied before args is moved in.
AppState::AppState(Args a)
    : ibkr_rows(a.ibkr_rows), depth(a.depth), args(std::move(a)) {}

std::shared_ptr<Window> main_window(AppHandle& app) {
  auto window = app.main_window();
  if (window && window->label() != "main") return nullptr;
  return window;
}

}  // namespace vantrel::shell
