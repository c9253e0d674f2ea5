/*
 * Checks how GLib log records reach spdlog. forwarded_level maps each GLib level to an spdlog
 * level, or to none for debug, and ignores the fatal flag. install_glib_log_forwarding sends
 * records to spdlog under their GLib domain, where LogCapture collects them for comparison.
 */
#include <glib.h>

#include <optional>

#include <gtest/gtest.h>

#include "host/glib_log.hpp"
#include "support/log_capture.hpp"

namespace vantrel::host {
namespace {

using spdlog::level::level_enum;

TEST(HostGlibLog, LevelMapping) {
  struct Case {
    const char* name;
    int glib;
    std::optional<level_enum> level;
  };
  const Case cases[] = {
      {"error", G_LOG_LEVEL_ERROR, spdlog::level::err},
      {"critical", G_LOG_LEVEL_CRITICAL, spdlog::level::err},
      {"warning", G_LOG_LEVEL_WARNING, spdlog::level::warn},
      {"message", G_LOG_LEVEL_MESSAGE, spdlog::level::info},
      {"info", G_LOG_LEVEL_INFO, spdlog::level::info},
      {"debug", G_LOG_LEVEL_DEBUG, std::nullopt},
      {"warning with the fatal flag", G_LOG_LEVEL_WARNING | G_LOG_FLAG_FATAL, spdlog::level::warn},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Error and critical both map to err, and message and info both map to info.
    EXPECT_EQ(forwarded_level(tc.glib), tc.level);
  }
}

TEST(HostGlibLog, RecordsArriveUnderTheirOwnDomain) {
  testing::LogCapture logs;
  install_glib_log_forwarding();
  install_glib_log_forwarding();  // a second call must not re-install (GLib would abort)
  // The text contains "{}", which arrives as literal text, not as a format placeholder.
  g_log_structured("Test-Domain", G_LOG_LEVEL_WARNING, "MESSAGE", "%s", "lost {} rows");
  g_log("Other-Domain", G_LOG_LEVEL_MESSAGE, "plain %d", 7);
  // Debug maps to no level, so this record does not appear in the log.
  g_log("Other-Domain", G_LOG_LEVEL_DEBUG, "never shown");
  g_log("Other-Domain", G_LOG_LEVEL_INFO, "shown");
  // A record with no domain arrives under the name "glib".
  g_log(nullptr, G_LOG_LEVEL_CRITICAL, "no domain");
  EXPECT_EQ(logs.records(), (std::vector<testing::LogRecord>{
                                {spdlog::level::warn, "Test-Domain", "lost {} rows"},
                                {spdlog::level::info, "Other-Domain", "plain 7"},
                                {spdlog::level::info, "Other-Domain", "shown"},
                                {spdlog::level::err, "glib", "no domain"},
                            }));
}

}  // namespace
}  // namespace vantrel::host
