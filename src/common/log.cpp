#include "common/log.hpp"

#include <map>
#include <mutex>
#include <string>

#include <spdlog/sinks/stdout_sinks.h>

namespace vantrel::log {
namespace {

struct Registry {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::sink> sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  bool installed = false;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

bool install(bool /*colour*/) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (r.installed) return false;
  r.installed = true;
  return true;
}

spdlog::logger& target(std::string_view name) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.loggers.find(name);
  if (it == r.loggers.end()) {
    auto logger = std::make_shared<spdlog::logger>(std::string(name), r.sink);
    logger->set_level(spdlog::level::info);
    it = r.loggers.emplace(std::string(name), std::move(logger)).first;
  }
  return *it->second;
}

void redirect_for_tests(std::shared_ptr<spdlog::sinks::sink> sink) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.sink = std::move(sink);
  for (auto& [name, logger] : r.loggers) {
    logger->sinks().clear();
    logger->sinks().push_back(r.sink);
  }
}

}  // namespace vantrel::log
