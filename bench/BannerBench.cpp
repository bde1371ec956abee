// Banners from the runtime to the notification server: a delivery (capabilities known) until the
// server has recorded its Notify, against a bare asynchronous GetServerInformation call to the
// same server on the same bus (the baseline, measured in the same run).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "platform/linux/DBusBannerCenter.h"
#include "support/MainLoopWait.h"
#include "support/PrivateSessionBus.h"
#include "support/TestNotificationServer.h"

namespace {

using namespace quillet;
// Under the bus daemon's limit of 128 calls awaiting their replies on one connection.
constexpr int kBatch = 100;

// The server is declared after the bus and so is destroyed first, while its bus still exists.
struct Setup {
  testing::PrivateSessionBus bus;
  std::unique_ptr<testing::TestNotificationServer> server;
  Setup() {
    // The banner center is constructed without an address, so the variable has to name the private
    // bus before one is made.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    server = std::make_unique<testing::TestNotificationServer>(bus.address(), std::vector<std::string>{"actions"});
    // Until the server owns its name on the bus, calls to that name would not reach it.
    testing::iterateMainLoopUntil([&] { return server->owned(); });
  }
};

// One server on one bus for both benchmarks, which keeps their times comparable.
Setup& shared() {
  static Setup setup;
  return setup;
}

void BM_BannerToServer(benchmark::State& state) {
  auto& setup = shared();
  if (!setup.bus.running()) return state.SkipWithError("dbus-daemon is not installed");
  SystemLog log("bench");
  log.setEchoToStderr(false);
  platform::linux_desktop::DBusBannerCenter center("Bench", log);
  platform::Banner banner;
  banner.title = "Backup";
  banner.informativeText = "3 files";
  center.deliver(banner, [] {}, [](platform::BannerActivation) {});  // the capabilities, once
  testing::iterateMainLoopUntil([&] { return !setup.server->notifications.empty(); });
  for (auto _ : state) {
    // The server keeps earlier notifications, so the goal is relative: with 101 recorded, the
    // batch is complete at 201.
    const size_t before = setup.server->notifications.size();
    for (int i = 0; i < kBatch; ++i) center.deliver(banner, [] {}, [](platform::BannerActivation) {});
    testing::iterateMainLoopUntil([&] { return setup.server->notifications.size() >= before + kBatch; });
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
// Real time, because the bus daemon's share of the work is done in another process and is missing
// from this one's CPU time.
BENCHMARK(BM_BannerToServer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareCallToServer(benchmark::State& state) {
  auto& setup = shared();
  if (!setup.bus.running()) return state.SkipWithError("dbus-daemon is not installed");
  // A private connection rather than GLib's shared one. The message bus flag makes GDBus say
  // Hello, which the daemon requires before it routes any call.
  GDBusConnection* client = g_dbus_connection_new_for_address_sync(
      setup.bus.address().c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  for (auto _ : state) {
    // The callbacks write here through a pointer, so the iteration must not end before the last
    // reply is in.
    int answered = 0;
    for (int i = 0; i < kBatch; ++i)
      g_dbus_connection_call(
          client, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
          "GetServerInformation", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
          [](GObject* source, GAsyncResult* result, gpointer count) {
            if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr))
              g_variant_unref(reply);
            // Failed calls are counted as well; otherwise a single error would leave the count
            // short of kBatch.
            ++*static_cast<int*>(count);
          },
          &answered);
    testing::iterateMainLoopUntil([&] { return answered >= kBatch; });
  }
  g_object_unref(client);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_BareCallToServer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
