// The viewer's process entry: start-up (logger, command line, start-up line), then the host.
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

#include "common/args.hpp"
#include "host/app.hpp"
#include "host/app_context.hpp"
#include "host/page_assets.hpp"
#include "runtime/allocator.hpp"
#include "shell/app_state.hpp"
#include "shell/dispatcher.hpp"
#include "shell/setup_app.hpp"
#include "shell/startup.hpp"

namespace {

[[noreturn]] void fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::exit(vantrel::shell::STARTUP_FAILURE_EXIT_CODE);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vantrel;
  runtime::keep_freed_memory_for_reuse();
  Args args = shell::start_up(argc, argv);

  // Filled by the setup hook before the host hands the page any call; both run on the main thread.
  struct Shared {
    std::shared_ptr<shell::AppHandle> app;
    std::shared_ptr<shell::AppState> state;
  };
  auto shared = std::make_shared<Shared>();

  host::Builder builder;
  builder
      .setup([shared, args = std::move(args)](std::shared_ptr<shell::AppHandle> app) mutable {
        shared->app = app;
        shared->state = shell::setup_app(std::move(args), std::move(app));
      })
      .invoke_handler([shared](shell::Invoke invoke) {
        if (!shared->state) return false;
        return shell::dispatch_command(shared->app, shared->state, std::move(invoke));
      });

  auto context = host::build_context_on_thread(host::embedded_page_assets());
  // The context's texts are whole fatal lines already.
  if (!context.ok()) fail(context.error());

  auto app = builder.build(std::move(*context));
  if (!app.ok()) fail("error while running the application: " + app.error());
  auto ran = (*app)->run();
  if (!ran.ok()) fail("error while running the application: " + ran.error());
  return *ran;
}
