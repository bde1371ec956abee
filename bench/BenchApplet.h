#pragma once
// A real applet for benchmarks: a bundle whose main script is given, in a folder of its own that
// also holds its user defaults, with the hub on the headless platform.

#include <glib.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "app/HollyhockAppDelegate.h"
#include "platform/headless/HeadlessPlatform.h"

namespace quillet::bench {

struct BenchApplet {
  std::string root;
  SystemLog log{"Bench"};
  std::unique_ptr<platform::Platform> platform;
  std::unique_ptr<HollyhockAppDelegate> app;

  // preparePlatform replaces the headless platform's services before the hub takes them.
  explicit BenchApplet(const std::string& script = "",
                       const std::function<void(platform::Platform&, SystemLog&)>& preparePlatform = {}) {
    namespace fs = std::filesystem;
    root = (fs::temp_directory_path() / "quillet-bench-XXXXXX").string();
    if (!mkdtemp(root.data())) std::abort();
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    const AppletBundle bundle{root + "/Bench.app", "bench.quillet", "Bench", "1.0", {}};
    fs::create_directories(bundle.scriptsFolderPath());
    std::ofstream(bundle.scriptsFolderPath() + "main.scpt") << script;
    platform = platform::headless::makeHeadlessPlatform({"Bench", bundle.bundleIdentifier, 1, bundle.path, false});
    log.setEchoToStderr(false);
    if (preparePlatform) preparePlatform(*platform, log);
    app = std::make_unique<HollyhockAppDelegate>(bundle, *platform, log);
  }
  ~BenchApplet() {
    app.reset();
    std::filesystem::remove_all(root);
  }
};

// Runs the main loop, sleeping while nothing is due, until done.
inline void runMainLoopUntil(const std::function<bool()>& done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

inline void runMainLoopFor(double seconds) {
  bool elapsed = false;
  g_timeout_add(
      guint(seconds * 1000),
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &elapsed);
  runMainLoopUntil([&] { return elapsed; });
}

}  // namespace quillet::bench
