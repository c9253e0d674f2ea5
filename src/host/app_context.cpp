/*
 * Builds the program's fixed AppContext from constants, the parsed version, the drawn icon and the
 * resolved grants. build_context_on_thread runs that build on its own pthread with an 8 MiB stack
 * and joins it before returning. The ThreadJob on the caller's stack therefore outlives the
 * thread, and an exception thrown there comes back as failure text.
 */
#include "host/app_context.hpp"

#include <pthread.h>

#include <charconv>
#include <cstring>
#include <exception>

namespace vantrel::host {
namespace {

bool parse_number(std::string_view s, std::uint64_t& out) {
  // Leading zeros are refused: "0" parses but "01" does not. from_chars also fails past the uint64
  // range, and it fails when anything is left over.
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc{} && p == s.data() + s.size();
}

struct ThreadJob {
  PageAssets assets;
  std::optional<AppContext> result;
  std::string failure;
};

void* context_thread_main(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  try {
    job->result = context_thread_entry(job->assets);
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown error";
  }
  return nullptr;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  Version v;
  // The build part is cut off at the first '+' before the pre part is cut: "1.2.3-rc.1+b-7" gives
  // build "b-7", pre "rc.1", then 1, 2 and 3.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = i < 2 ? text.find('.') : text.size();
    if (dot == std::string_view::npos || !parse_number(text.substr(0, dot), *parts[i])) return std::nullopt;
    text = i < 2 ? text.substr(dot + 1) : std::string_view{};
  }
  return v;
}

Icon default_window_icon() {
  // A dark tile with a green bid ladder on the left and a red ask ladder on the right.
  Icon icon{16, 16, std::vector<std::uint8_t>(16 * 16 * 4)};
  auto put = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // Offset of pixel (x, y): for (3, 1) it is (1*16+3)*4 = 76.
    auto* p = &icon.rgba[static_cast<std::size_t>((y * 16 + x) * 4)];
    p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
  };
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      bool corner = (x == 0 || x == 15) && (y == 0 || y == 15);
      if (!corner) put(x, y, 0x16, 0x1b, 0x22);
    }
  }
  const int bids[] = {6, 5, 4, 3, 2};
  const int asks[] = {2, 3, 5, 4, 6};
  for (int row = 0; row < 5; ++row) {
    // Rows sit at y = 3, 5, ..., 11. Bids grow left from x = 7 and asks right from x = 8: row 0
    // paints bids at x 2..7 and asks at x 8..9.
    int y = 3 + row * 2;
    for (int x = 0; x < bids[row]; ++x) put(7 - x, y, 0x2e, 0xc2, 0x71);
    for (int x = 0; x < asks[row]; ++x) put(8 + x, y, 0xe5, 0x48, 0x4d);
  }
  return icon;
}

AppContext build_app_context(PageAssets assets) {
  AppContext ctx;
  ctx.config.product_name = PRODUCT_NAME;
  ctx.config.version = APP_VERSION;
  ctx.config.identifier = APP_IDENTIFIER;
  WindowConfig main;
  main.label = "main";
  main.title = PRODUCT_NAME;
  main.url = "index.html";
  main.width = 760;
  main.height = 450;
  main.min_width = 500;
  main.min_height = 300;
  ctx.config.windows.push_back(std::move(main));
  ctx.config.content_security_policy = CONTENT_SECURITY_POLICY;
  ctx.config.global_script_api = true;
  ctx.config.frontend_dist = "../src";
  ctx.config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/256x256.png", "icons/icon.ico"};
  ctx.assets = assets;
  ctx.default_window_icon = default_window_icon();
  ctx.package_info.name = PRODUCT_NAME;
  // A VERSION that does not parse throws std::bad_optional_access here. On the context thread,
  // context_thread_main catches it and reports it as the failure text.
  ctx.package_info.version = parse_version(APP_VERSION).value();
  ctx.package_info.package_name = "vantrel-gui";
  ctx.permissions = resolve_grants();
  return ctx;
}

AppContext context_thread_entry(PageAssets assets) { return build_app_context(assets); }

Result<AppContext, std::string> build_context_on_thread(PageAssets assets) {
  ThreadJob job{assets, std::nullopt, {}};
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  pthread_t thread;
  if (rc == 0) {
    rc = pthread_attr_setstacksize(&attr, CONTEXT_THREAD_STACK);
    // The attributes are destroyed whether or not the thread starts, and rc keeps the first error
    // code, which strerror then turns into text.
    if (rc == 0) rc = pthread_create(&thread, &attr, context_thread_main, &job);
    pthread_attr_destroy(&attr);
  }
  if (rc != 0) return err(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_setname_np(thread, "app-context");
  // Joined before job is read, since the thread writes job.result or job.failure.
  pthread_join(thread, nullptr);
  if (!job.result) return err("failed to create the application context: " + job.failure);
  return std::move(*job.result);
}

}  // namespace vantrel::host
