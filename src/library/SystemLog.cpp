/*
 * Passes each message to the registered sinks after echoing it, when echo is on, to stderr with
 * local time, application name and process id.
 */
#include "library/SystemLog.h"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>

namespace quillet {

void SystemLog::write(std::string_view message) {
  if (echo_) {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    // Taken from the same now as the seconds, so both parts describe one instant.
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::string line = fmt::format("{}.{:03} {}[{}] {}\n", stamp, millis, appName_, ::getpid(), message);
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  for (const auto& [id, sink] : sinks_) sink(message);
}

}  // namespace quillet
