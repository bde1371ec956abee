// Earshot against dbus-monitor on the same private session bus, in the same run: the time from
// the first of a burst of distributed notifications (each with its own object, so Earshot prints
// every one) until the monitor has written the burst's closing notification. Also Earshot's
// resident memory after 100,000 entries.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/BusClient.h"
#include "support/ChildProcess.h"
#include "support/PrivateSessionBus.h"

namespace {

using namespace quillet::testing;

// A folder for Earshot's defaults: none there, so repeats are left out as by default.
std::string makeTemporaryFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "earshot-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  return pattern;
}

PrivateSessionBus& sharedBus() {
  static PrivateSessionBus bus;
  return bus;
}

std::vector<std::string> monitorEnvironment(const std::string& config) {
  return {"DBUS_SESSION_BUS_ADDRESS=" + sharedBus().address(), "XDG_CONFIG_HOME=" + config};
}

// Posts probes until the monitor shows one: it is watching from then on.
bool waitUntilWatching(ChildProcess& monitor, BusClient& sender) {
  for (int i = 0; i < 200; ++i) {
    sender.post("BenchReady", std::to_string(i));
    if (monitor.waitForOutput("BenchReady", 0.05)) return true;
  }
  return false;
}

// Seconds from the first notification of the burst until the monitor printed the last one.
double burst(ChildProcess& monitor, BusClient& sender, int count, int round) {
  const size_t from = monitor.output().size();
  const std::string last = "BenchDone" + std::to_string(round);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    GVariant* info = g_variant_new_parsed("{'PersistentID': <int64 255>, 'title': <'Blue'>}");
    g_dbus_connection_emit_signal(sender.connection(), nullptr, "/org/quillet/DistributedNotification",
                                  "org.quillet.DistributedNotification", "Posted",
                                  g_variant_new("(ss@a{sv})", "BenchPing", std::to_string(round * count + i).c_str(), info),
                                  nullptr);
  }
  sender.post(last, "");
  if (!monitor.waitForOutput(last, 120, from)) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_EarshotAgainstDbusMonitor(benchmark::State& state) {
  auto& bus = sharedBus();
  if (!bus.running()) return state.SkipWithError("dbus-daemon is not installed");
  const int count = int(state.range(0));
  const std::string config = makeTemporaryFolder();
  BusClient sender(bus.address());
  double earshotSeconds = 0, dbusMonitorSeconds = 0;
  int round = 0;
  for (auto _ : state) {
    {
      ChildProcess monitor({"/usr/bin/dbus-monitor", "--session", "type='signal'"}, monitorEnvironment(config));
      if (!waitUntilWatching(monitor, sender)) return state.SkipWithError("dbus-monitor did not start");
      dbusMonitorSeconds += burst(monitor, sender, count, round++);
    }
    {
      ChildProcess monitor({EARSHOT_BINARY, "--stdout"}, monitorEnvironment(config));
      if (!waitUntilWatching(monitor, sender)) return state.SkipWithError("earshot did not start");
      earshotSeconds += burst(monitor, sender, count, round++);
    }
  }
  const double n = double(state.iterations()) * count;
  state.counters["earshot_per_s"] = n / earshotSeconds;
  state.counters["dbus_monitor_per_s"] = n / dbusMonitorSeconds;
  // Above 1: Earshot keeps up better than dbus-monitor.
  state.counters["ratio"] = dbusMonitorSeconds / earshotSeconds;
}
BENCHMARK(BM_EarshotAgainstDbusMonitor)->Arg(20000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

long residentKilobytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

void BM_EarshotMemoryAfter100000Entries(benchmark::State& state) {
  auto& bus = sharedBus();
  if (!bus.running()) return state.SkipWithError("dbus-daemon is not installed");
  const std::string config = makeTemporaryFolder();
  BusClient sender(bus.address());
  for (auto _ : state) {
    ChildProcess monitor({EARSHOT_BINARY, "--stdout"}, monitorEnvironment(config));
    if (!waitUntilWatching(monitor, sender)) return state.SkipWithError("earshot did not start");
    state.counters["rss_start_kb"] = double(residentKilobytes(monitor.pid()));
    if (burst(monitor, sender, 100000, 0) < 0) return state.SkipWithError("earshot did not print everything");
    state.counters["rss_after_kb"] = double(residentKilobytes(monitor.pid()));
  }
}
BENCHMARK(BM_EarshotMemoryAfter100000Entries)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
