// Other programs running the applet's commands over the session bus: `quillet send` (process
// start included) against `busctl call` of the bus daemon's GetId, and the Send method from a
// second connection against GetId from the same connection. A private bus and a running applet
// of the bench's own.

#include <benchmark/benchmark.h>
#include <gio/gio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "support/ChildProcess.h"
#include "support/PrivateSessionBus.h"

namespace {

using quillet::testing::ChildProcess;
using quillet::testing::PrivateSessionBus;
using quillet::testing::runProgram;

// One name in three roles that must agree: the bundle's identifier in Info.plist, the target given
// to the send command, and the bus name called directly.
constexpr const char* kBundleIdentifier = "bench.quillet.send";

// The bus, and an applet on it that has stored one value.
struct RunningApplet {
  // Declared first, so the bus is up before the applet starts and outlives it.
  PrivateSessionBus bus;
  std::string root;
  std::unique_ptr<ChildProcess> applet;

  RunningApplet() {
    namespace fs = std::filesystem;
    root = (fs::temp_directory_path() / "quillet-bench-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so root holds the real folder name from here on.
    if (!mkdtemp(root.data())) std::abort();
    // Must precede g_bus_get_sync in ownConnection, which takes the session bus address from this
    // variable.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    const std::string bundle = root + "/Send.app";
    fs::create_directories(bundle + "/Contents/Resources/Scripts");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // applet is launched.
    std::ofstream(bundle + "/Contents/Info.plist")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>"
        << kBundleIdentifier << "</string><key>CFBundleName</key><string>Send</string></dict></plist>";
    std::ofstream(bundle + "/Contents/Resources/Scripts/main.scpt") << "function doRun() end\n";
    applet = std::make_unique<ChildProcess>(
        std::vector<std::string>{QUILLET_BINARY, "run", "--backend", "headless", bundle},
        std::vector<std::string>{"XDG_CONFIG_HOME=" + root + "/config"});
    // Served once a stored value comes back.
    for (int i = 0; i < 200; ++i) {
      // The value is stored again on every try, since an earlier send may have come before the
      // applet was answering. Exit status 0 from GetV ends the wait, after 200 tries at most.
      runProgram({QUILLET_BINARY, "send", kBundleIdentifier, "Dict", "SetV", R"(["prefs","volume",3])"}, {});
      if (runProgram({QUILLET_BINARY, "send", kBundleIdentifier, "Dict", "GetV", R"(["prefs","volume"])"}, {}) == 0)
        break;
    }
  }
  ~RunningApplet() {
    // Released by hand because members are destroyed only after this body, when the folder with
    // the bundle and configuration would already be gone.
    applet.reset();
    std::filesystem::remove_all(root);
  }
};

RunningApplet& runningApplet() {
  static RunningApplet applet;
  return applet;
}

void BM_BusctlCallGetId(benchmark::State& state) {
  // Called for its effect: the first use starts the bus and the applet, and here that falls
  // outside the timed loop.
  runningApplet();
  for (auto _ : state)
    if (runProgram({"/usr/bin/busctl", "--user", "call", "org.freedesktop.DBus", "/org/freedesktop/DBus",
                    "org.freedesktop.DBus", "GetId"},
                   {}) != 0)
      state.SkipWithError("busctl failed");
}
// Wall time, because the work is done in a child process, which this thread's CPU time leaves out.
BENCHMARK(BM_BusctlCallGetId)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QuilletSendDictGetV(benchmark::State& state) {
  runningApplet();
  for (auto _ : state)
    if (runProgram({QUILLET_BINARY, "send", kBundleIdentifier, "Dict", "GetV", R"(["prefs","volume"])"}, {}) != 0)
      state.SkipWithError("quillet send failed");
}
BENCHMARK(BM_QuilletSendDictGetV)->Unit(benchmark::kMillisecond)->UseRealTime();

// One call from a connection of the bench's own, waiting for its answer.
void callOn(benchmark::State& state, GDBusConnection* connection, const char* name, const char* path,
            const char* interface, const char* method, GVariant* (*arguments)()) {
  for (auto _ : state) {
    GError* error = nullptr;
    // The arguments are built afresh on each pass because the call consumes a floating GVariant;
    // hence a function is handed in and not a value. A timeout of -1 means GLib's default.
    GVariant* reply = g_dbus_connection_call_sync(connection, name, path, interface, method, arguments(), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    // A null reply comes with error set, so its message can be read.
    if (!reply) {
      state.SkipWithError(error->message);
      g_error_free(error);
      return;
    }
    g_variant_unref(reply);
  }
}

GDBusConnection* ownConnection() {
  runningApplet();
  // Opened once and shared by both in-bus benchmarks, so they differ in the call made and not in
  // the connection.
  static GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return connection;
}

void BM_InBusGetId(benchmark::State& state) {
  // GetId takes no arguments, which GLib accepts as null. The cast gives the lambda the return
  // type that callOn's function pointer needs.
  callOn(state, ownConnection(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
         [] { return static_cast<GVariant*>(nullptr); });
}
BENCHMARK(BM_InBusGetId)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_InBusSendDictGetV(benchmark::State& state) {
  // The object path is the bundle identifier with a slash in front and its dots turned into
  // slashes.
  callOn(state, ownConnection(), kBundleIdentifier, "/bench/quillet/send", "org.quillet.Applet", "Send", [] {
    GVariant* items[] = {g_variant_new_variant(g_variant_new_string("prefs")),
                         g_variant_new_variant(g_variant_new_string("volume"))};
    // The array holds variants, matching the JSON list ["prefs","volume"] of the command-line
    // benchmark. It takes over the floating items, so the local C array may go out of scope.
    return g_variant_new("(ssv)", "Dict", "GetV", g_variant_new_array(G_VARIANT_TYPE_VARIANT, items, 2));
  });
}
BENCHMARK(BM_InBusSendDictGetV)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
