/*
 * Routes GLib's structured log records into the program's logger. A writer installed once passes
 * each record's level to forwarded_level and marks records below INFO as handled without logging
 * them. The rest are logged at the mapped level, under their GLIB_DOMAIN as the target (glib when
 * there is none), with their MESSAGE text.
 */
#include "host/glib_log.hpp"

#include <mutex>
#include <string_view>

#include <glib.h>

#include "common/log.hpp"

namespace vantrel::host {
namespace {

std::string_view field_text(const GLogField& f) {
  if (f.value == nullptr) return {};
  const auto* s = static_cast<const char*>(f.value);
  // A negative length marks a NUL-terminated value; otherwise exactly length bytes are taken.
  return f.length < 0 ? std::string_view(s) : std::string_view(s, static_cast<std::size_t>(f.length));
}

GLogWriterOutput forward_record(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
  auto lvl = forwarded_level(level);
  if (!lvl) return G_LOG_WRITER_HANDLED;
  std::string_view domain, message;
  for (gsize i = 0; i < n; ++i) {
    std::string_view key = fields[i].key;
    if (key == "GLIB_DOMAIN") domain = field_text(fields[i]);
    if (key == "MESSAGE") message = field_text(fields[i]);
  }
  log::target(domain.empty() ? std::string_view("glib") : domain).log(*lvl, "{}", message);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

std::optional<spdlog::level::level_enum> forwarded_level(int glib_level) {
  // Bits are tested from the most severe down, so a value holding both WARNING and CRITICAL maps
  // to err; DEBUG alone gives none.
  if (glib_level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return spdlog::level::err;
  if (glib_level & G_LOG_LEVEL_WARNING) return spdlog::level::warn;
  if (glib_level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return spdlog::level::info;
  return std::nullopt;
}

void install_glib_log_forwarding() {
  static std::once_flag once;
  // call_once makes repeated calls do nothing, even from different threads.
  std::call_once(once, [] { g_log_set_writer_func(forward_record, nullptr, nullptr); });
}

}  // namespace vantrel::host
