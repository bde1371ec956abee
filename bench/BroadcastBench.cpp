// Distributed notifications from the bus to the script: Quillet's Posted signal sent by another
// connection until the runtime enters the handler, against a bare GDBus subscription that only
// counts the same signals (the baseline, measured in the same run).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "BenchApplet.h"
#include "core/ScriptCaller.h"
#include "core/SettingsInterpreter.h"
#include "platform/linux/DBusNotificationCenter.h"
#include "support/BusClient.h"
#include "support/PrivateSessionBus.h"

namespace {

using namespace quillet;
// Signals sent and awaited per iteration in both benchmarks. A signal has no reply, so the
// daemon's limit on pending calls does not restrict the batch.
constexpr int kBatch = 2000;

// The notification center is made without an address, so this must run before the applet is built.
// Later calls set the same value again.
testing::PrivateSessionBus& sharedBus() {
  static testing::PrivateSessionBus bus;
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  return bus;
}

void sendBatch(testing::BusClient& sender, const char* name) {
  for (int i = 0; i < kBatch; ++i) {
    // Made anew for each signal: the variant is floating, and g_variant_new takes it over through
    // the "@" in its format.
    GVariant* info = g_variant_new_parsed("{'PersistentID': <int64 255>, 'title': <'Blue'>}");
    // No destination makes it a broadcast. The call only queues the message, so the caller has to
    // run the main loop afterwards.
    g_dbus_connection_emit_signal(sender.connection(), nullptr, platform::linux_desktop::kNotificationPath,
                                  platform::linux_desktop::kNotificationInterface,
                                  platform::linux_desktop::kNotificationMember,
                                  g_variant_new("(ss@a{sv})", name, "lamp", info), nullptr);
  }
}

void BM_PostedToHandlerEntry(benchmark::State& state) {
  auto& bus = sharedBus();
  if (!bus.running()) return state.SkipWithError("dbus-daemon is not installed");
  // The bus's center before the hub is made: its components keep the center they are given.
  bench::BenchApplet applet("function doBenchPing(name, object, info) end\n",
                            [](platform::Platform& headless, SystemLog& log) {
                              headless.distributedCenter =
                                  std::make_unique<platform::linux_desktop::DBusNotificationCenter>(log);
                            });
  long entered = 0;
  // Counts calls as the script caller reports them, whatever the handler's name.
  applet.app->scriptCaller().onCall = [&](std::string_view, const ScriptList&) { ++entered; };
  applet.app->settings().applySettingsValue(ScriptRecord{{"nsdistributednotificationlist", ScriptList{"BenchPing"}}});
  testing::BusClient sender(bus.address());
  // Until the subscription is on the bus.
  while (entered == 0) {
    // A signal sent before the subscription exists is lost, so whole batches are repeated until
    // one gets through.
    sendBatch(sender, "BenchPing");
    bench::runMainLoopFor(0.05);
  }
  // Lets the rest of the warm-up batches arrive; late ones would otherwise be counted in the first
  // measured iteration.
  bench::runMainLoopFor(0.5);
  for (auto _ : state) {
    entered = 0;
    sendBatch(sender, "BenchPing");
    bench::runMainLoopUntil([&] { return entered >= kBatch; });
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PostedToHandlerEntry)->Unit(benchmark::kMillisecond)->UseRealTime();

void countSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer count) {
  ++*static_cast<long*>(count);
}

void BM_BareSubscriptionBaseline(benchmark::State& state) {
  auto& bus = sharedBus();
  if (!bus.running()) return state.SkipWithError("dbus-daemon is not installed");
  // Two connections, so that the signals pass through the bus daemon as they do on their way to
  // the applet.
  testing::BusClient receiver(bus.address()), sender(bus.address());
  long received = 0;
  // "BenchPing" is matched against the signal's first argument, the name in sendBatch's
  // "(ssa{sv})", so the daemon already filters by it.
  const guint id = g_dbus_connection_signal_subscribe(
      receiver.connection(), nullptr, platform::linux_desktop::kNotificationInterface,
      platform::linux_desktop::kNotificationMember, platform::linux_desktop::kNotificationPath, "BenchPing",
      G_DBUS_SIGNAL_FLAGS_NONE, countSignal, &received, nullptr);
  while (received == 0) {
    sendBatch(sender, "BenchPing");
    bench::runMainLoopFor(0.05);
  }
  // The same pause as in the other benchmark, for the same leftovers.
  bench::runMainLoopFor(0.5);
  for (auto _ : state) {
    received = 0;
    sendBatch(sender, "BenchPing");
    bench::runMainLoopUntil([&] { return received >= kBatch; });
  }
  // Ends the subscription while the counter it points to still exists.
  g_dbus_connection_signal_unsubscribe(receiver.connection(), id);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_BareSubscriptionBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
