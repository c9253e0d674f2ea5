// The viewer's process entry: start-up (logger, command line, start-up line), then the host.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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

// A launcher may start the viewer with a standard stream closed. The first file or socket opened would then
// take its number: the display connection as fd 1 gets every log line written into it. So each closed one
// is opened on /dev/null first, as if the stream had been sent there.
void open_closed_standard_streams(int, char**, char**) {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower numbers are open by now, so this one takes fd.
    const int opened = open("/dev/null", O_RDWR);
    if (opened > fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

// Run by the dynamic loader before the initialisers of every library and of this program, static objects
// included, so nothing can have opened a file before it.
[[gnu::section(".preinit_array"),
  gnu::used]] void (*open_standard_streams_first)(int, char**, char**) = open_closed_standard_streams;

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
