// UI elements of another application over the accessibility bus: a path of ten pairs searched
// through a window of 1,000 elements (the GTK test application started with --elements 1000) by
// the applet's "SetE" command on the linux backend, against the same search written directly
// with libatspi in this program; and one attribute of a saved element read by "GetV", against
// the same read with libatspi and against a "GetV" of no attribute, which crosses the control
// channel and touches no element. A private X server, session bus and accessibility bus.

#include <atspi/atspi.h>
#include <benchmark/benchmark.h>
#include <glib.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/AccessibilityBus.h"
#include "support/AppletProcess.h"
#include "support/ChildProcess.h"
#include "support/PrivateSessionBus.h"
#include "support/PrivateXServer.h"
#include "support/TestPaths.h"

namespace {

using nlohmann::json;
using quillet::testing::AppletLaunch;
using quillet::testing::AppletProcess;
using quillet::testing::ChildProcess;

constexpr int kLevelsSearched = 9;

double loadAverage() {
  double load = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  return load;
}

// The window, then the grids "Level 1" to "Level 9" one inside the other.
json pathThroughTheLevels() {
  json path = {"AXRole", "^AXWindow$"};
  for (int level = 1; level <= kLevelsSearched; ++level) {
    path.push_back("AXRole AXTitle");
    path.push_back("^AXGroup Level " + std::to_string(level) + "$");
  }
  return path;
}

struct Desktop {
  quillet::testing::PrivateXServer server;
  quillet::testing::PrivateSessionBus bus;
  std::string runtimeFolder;
  std::unique_ptr<quillet::testing::AccessibilityBus> accessibilityBus;
  std::unique_ptr<ChildProcess> app;
  std::unique_ptr<AppletProcess> applet;
  std::string failure;

  Desktop() {
    if (!server.started()) {
      failure = "no private X server: " + server.failure();
      return;
    }
    if (!bus.running() || !quillet::testing::AccessibilityBus::installed()) {
      failure = "dbus-daemon or at-spi2-core is not installed";
      return;
    }
    char folder[] = "/tmp/quillet-a11y-XXXXXX";
    if (!::mkdtemp(folder)) std::abort();
    runtimeFolder = folder;
    // This program, the applet and the application all join the bus of this desktop.
    ::setenv("DISPLAY", server.display().c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtimeFolder.c_str(), 1);
    const std::vector<std::string> environment{"NO_AT_BRIDGE=0", "GSETTINGS_BACKEND=memory"};
    accessibilityBus = std::make_unique<quillet::testing::AccessibilityBus>(environment);
    const bool up = accessibilityBus->up();
    if (!up) {
      failure = "the accessibility bus did not come up";
      return;
    }
    app = std::make_unique<ChildProcess>(
        std::vector<std::string>{quillet::testing::elementsAppBinary(), "--elements", "1000"}, environment);
    if (!app->waitForOutput("ready")) {
      failure = "the test application did not start: " + app->standardError();
      return;
    }
    applet = std::make_unique<AppletProcess>(AppletLaunch{.fixture = "Lifecycle.app", .backend = "linux"});
    json found;
    for (int i = 0; i < 100 && found != 1; ++i) {
      found = send("SetE", {app->pid(), pathThroughTheLevels()});
      if (found != 1) ::usleep(100'000);
    }
    if (found != 1) failure = "the applet did not find the innermost level: " + applet->standardError();
    if (atspi_init() > 1) failure = "libatspi did not join the accessibility bus";
  }
  ~Desktop() {
    applet.reset();
    app.reset();
    accessibilityBus.reset();
    if (!runtimeFolder.empty()) std::filesystem::remove_all(runtimeFolder);
  }

  json send(const std::string& id, const json& parameter) {
    const json answer = applet->request({{"op", "send"}, {"class", "UIEl"}, {"event", id}, {"param", parameter}});
    return answer.value("reply", json());
  }
};

Desktop& desktop() {
  static Desktop d;
  return d;
}

bool ready(benchmark::State& state) {
  if (desktop().failure.empty()) return true;
  state.SkipWithError(desktop().failure.c_str());
  return false;
}

void BM_PathOfTenPairsThroughTheApplet(benchmark::State& state) {
  if (!ready(state)) return;
  const json parameter = {desktop().app->pid(), pathThroughTheLevels()};
  for (auto _ : state)
    if (desktop().send("SetE", parameter) != 1) return state.SkipWithError("the search found other than one");
  state.counters["load"] = loadAverage();
}
BENCHMARK(BM_PathOfTenPairsThroughTheApplet)->Unit(benchmark::kMillisecond)->UseRealTime();

// The application of the process among the desktop's children.
using AccessiblePtr = std::unique_ptr<AtspiAccessible, decltype(&g_object_unref)>;
AccessiblePtr applicationOf(pid_t pid) {
  AccessiblePtr desktopObject(atspi_get_desktop(0), g_object_unref);
  const int count = atspi_accessible_get_child_count(desktopObject.get(), nullptr);
  for (int i = 0; i < count; ++i) {
    AccessiblePtr app(atspi_accessible_get_child_at_index(desktopObject.get(), i, nullptr), g_object_unref);
    if (app && atspi_accessible_get_process_id(app.get(), nullptr) == guint(pid)) return app;
  }
  return {nullptr, g_object_unref};
}

// One pair: the children whose text (the role's name, and with withName a space and the name)
// contains a match of the pattern.
std::vector<AccessiblePtr> matchingChildren(const std::vector<AccessiblePtr>& of, bool withName, GRegex* pattern) {
  std::vector<AccessiblePtr> found;
  for (const auto& element : of) {
    const int count = atspi_accessible_get_child_count(element.get(), nullptr);
    for (int i = 0; i < count; ++i) {
      AccessiblePtr child(atspi_accessible_get_child_at_index(element.get(), i, nullptr), g_object_unref);
      if (!child) continue;
      gchar* role = atspi_accessible_get_role_name(child.get(), nullptr);
      std::string text = role ? role : "";
      g_free(role);
      if (withName) {
        gchar* name = atspi_accessible_get_name(child.get(), nullptr);
        text += std::string(" ") + (name ? name : "");
        g_free(name);
      }
      if (g_regex_match(pattern, text.c_str(), GRegexMatchFlags(0), nullptr)) found.push_back(std::move(child));
    }
  }
  return found;
}

// The same ten pairs in the bus's own role names: "frame" for the window, "panel" or "filler"
// for a grid; more pairs after them when given.
class DirectPath {
public:
  explicit DirectPath(const std::vector<std::string>& morePatterns = {}) {
    add("^frame$");
    for (int level = 1; level <= kLevelsSearched; ++level) add("^(panel|filler) Level " + std::to_string(level) + "$");
    for (const auto& pattern : morePatterns) add(pattern);
  }
  ~DirectPath() {
    for (GRegex* pattern : patterns_) g_regex_unref(pattern);
  }
  std::vector<AccessiblePtr> search(pid_t pid) const {
    std::vector<AccessiblePtr> current;
    current.push_back(applicationOf(pid));
    if (!current.front()) return {};
    for (size_t pair = 0; pair < patterns_.size(); ++pair) current = matchingChildren(current, pair > 0, patterns_[pair]);
    return current;
  }

private:
  void add(const std::string& pattern) {
    patterns_.push_back(g_regex_new(pattern.c_str(), GRegexCompileFlags(0), GRegexMatchFlags(0), nullptr));
  }
  std::vector<GRegex*> patterns_;
};

void BM_PathOfTenPairsWithLibatspi(benchmark::State& state) {
  if (!ready(state)) return;
  const DirectPath path;
  for (auto _ : state)
    if (path.search(desktop().app->pid()).size() != 1) return state.SkipWithError("the search found other than one");
  state.counters["load"] = loadAverage();
}
BENCHMARK(BM_PathOfTenPairsWithLibatspi)->Unit(benchmark::kMillisecond)->UseRealTime();

// A button of the innermost level searched, saved and made the target again.
void targetSavedButton(benchmark::State& state) {
  json path = pathThroughTheLevels();
  path.push_back("AXRole AXTitle");
  path.push_back("^AXButton Button 9\\.50$");
  if (desktop().send("SetE", {desktop().app->pid(), path}) != 1 || !desktop().send("Save", {"button", "UIEl"}).is_null() ||
      !desktop().send("Load", {"button"}).is_null())
    state.SkipWithError("the button was not found");
}

void BM_SavedElementTitleThroughTheApplet(benchmark::State& state) {
  if (!ready(state)) return;
  targetSavedButton(state);
  for (auto _ : state)
    if (desktop().send("GetV", {"AXTitle"}) != json({"Button 9.50"})) return state.SkipWithError("another title");
  state.counters["load"] = loadAverage();
}
BENCHMARK(BM_SavedElementTitleThroughTheApplet)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same command with no attribute: the control channel and the command's dispatch alone.
void BM_NoAttributeThroughTheApplet(benchmark::State& state) {
  if (!ready(state)) return;
  targetSavedButton(state);
  for (auto _ : state)
    if (desktop().send("GetV", json::array()) != json::array()) return state.SkipWithError("not an empty list");
  state.counters["load"] = loadAverage();
}
BENCHMARK(BM_NoAttributeThroughTheApplet)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SavedElementNameWithLibatspi(benchmark::State& state) {
  if (!ready(state)) return;
  const auto found = DirectPath({"^push button Button 9\\.50$"}).search(desktop().app->pid());
  if (found.size() != 1) return state.SkipWithError("the button was not found");
  for (auto _ : state) {
    gchar* name = atspi_accessible_get_name(found.front().get(), nullptr);
    const bool same = name && std::string(name) == "Button 9.50";
    g_free(name);
    if (!same) return state.SkipWithError("another name");
  }
  state.counters["load"] = loadAverage();
}
BENCHMARK(BM_SavedElementNameWithLibatspi)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
