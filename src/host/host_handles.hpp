#pragma once
// The window and application handles the host gives the shell. Usable from any thread: each
// operation is carried out on the main thread, and the awaitable ones complete on the awaiting
// coroutine's executor once it has been.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "host/app.hpp"
#include "shell/host_api.hpp"

namespace vantrel::host {

class ReplySlot;

class HostWindow final : public shell::Window {
 public:
  // `call`: the page's call this handle was given to, if any. A close it asks for then waits for
  // that call's answer, so the answer reaches the page before its view closes.
  HostWindow(std::string label, std::weak_ptr<App::Impl> impl, std::weak_ptr<ReplySlot> call = {});

  std::string label() const override;
  Status set_title(std::string title) override;
  boost::asio::awaitable<Status> set_always_on_top(bool enabled) override;
  boost::asio::awaitable<Status> close() override;

 private:
  std::string label_;
  std::weak_ptr<App::Impl> impl_;
  std::weak_ptr<ReplySlot> call_;
};

class HostHandle final : public shell::AppHandle {
 public:
  explicit HostHandle(std::weak_ptr<App::Impl> impl);

  [[nodiscard]] boost::asio::awaitable<Status> emit(std::string_view event, std::string json) override;
  std::shared_ptr<shell::Window> main_window() override;

  // The most events ever waiting for the page at once (queued or being delivered), and the bound
  // they are held to.
  std::size_t events_high_water() const;
  std::size_t event_bound() const;

 private:
  std::weak_ptr<App::Impl> impl_;
};

}  // namespace vantrel::host
