/*
 * Keeps one process-wide spdlog logger behind an atomic shared pointer, starting on standard
 * error. logToFile and logToStderr each build a new logger and swap it in. logLine loads whichever
 * logger is current, so a line written during a swap goes to either the old sink or the new one.
 */
#include "util/log.hpp"

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <memory>

namespace velmo::util {
namespace {

constexpr const char* kPattern = "%Y/%m/%d %H:%M:%S %v";

std::shared_ptr<spdlog::logger> makeLogger(spdlog::sink_ptr sink) {
  auto logger = std::make_shared<spdlog::logger>("velmo", std::move(sink));
  logger->set_pattern(kPattern, spdlog::pattern_time_type::local);
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::info);  // a crash must not eat the last lines
  return logger;
}

std::atomic<std::shared_ptr<spdlog::logger>>& current() {
  // As a function-local static, it is built once, on first use from any thread.
  static std::atomic<std::shared_ptr<spdlog::logger>> logger{
      makeLogger(std::make_shared<spdlog::sinks::stderr_sink_mt>())};
  return logger;
}

}  // namespace

// The loaded shared pointer keeps this logger alive for the line, even if another thread swaps in
// a new one meanwhile.
void logLine(std::string_view text) { current().load()->info(text); }

bool logToFile(const std::filesystem::path& file) {
  try {
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(file.string(), /*truncate=*/false);
    current().store(makeLogger(std::move(sink)));
    return true;
  } catch (const spdlog::spdlog_ex&) {
    return false;
  }
}

void logToStderr() { current().store(makeLogger(std::make_shared<spdlog::sinks::stderr_sink_mt>())); }

}  // namespace velmo::util
