#pragma once
// A runtime for the fuzz targets: the test applet copied into a folder of its own (with its user
// defaults beside it, so that nothing outside is touched) and run on the headless backend.

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/HollyhockAppDelegate.h"
#include "platform/headless/HeadlessPlatform.h"

namespace quillet::fuzz {

struct FuzzRuntime {
  std::string root;
  SystemLog log{"Fuzz"};
  std::unique_ptr<platform::Platform> platform;
  std::unique_ptr<HollyhockAppDelegate> app;

  FuzzRuntime() {
    namespace fs = std::filesystem;
    std::string folder = (fs::temp_directory_path() / "quillet-fuzz-XXXXXX").string();
    if (!::mkdtemp(folder.data())) throw std::runtime_error("mkdtemp failed");
    root = folder;
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    fs::copy(fs::path(QUILLET_FIXTURES) / "Fixture.app", root + "/Fixture.app", fs::copy_options::recursive);
    BundleError error;
    auto bundle = loadAppletBundle(root + "/Fixture.app", &error);
    if (!bundle) throw std::runtime_error(error.message);
    log.setEchoToStderr(false);
    platform = platform::headless::makeHeadlessPlatform({bundle->name, bundle->bundleIdentifier, 4242, bundle->path, false});
    app = std::make_unique<HollyhockAppDelegate>(*bundle, *platform, log);
  }
};

}  // namespace quillet::fuzz
