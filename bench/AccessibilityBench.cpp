// Other applications watched and typed into, on a desktop of the bench's own (Xvfb, a session bus,
// the accessibility bus with its registry, the GTK test application), each against a baseline
// measured in the same run:
// - an accessibility event of the application to the entry of the applet's handler (the "call"
//   line on the control channel), against a bare libatspi listener in this process receiving the
//   same event;
// - 100 characters typed by a handler with postKeyEvent, against `xdotool type` of the same text.
#include <atspi/atspi.h>
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "library/SystemLog.h"
#include "platform/linux/X11ApplicationWindow.h"
#include "platform/linux/X11Connection.h"
#include "support/AccessibilityBus.h"
#include "support/AppletProcess.h"
#include "support/ChildProcess.h"
#include "support/PrivateSessionBus.h"
#include "support/PrivateXServer.h"
#include "support/TestPaths.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace quillet;
using nlohmann::json;

namespace {

// The pattern is 36 characters long, so the text is the pattern twice (72 characters) and then its
// first 28, ending in "1" (99 % 36 = 27). Both typing benchmarks send this same string.
const std::string kTyped = [] {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "abcdefghijklmnopqrstuvwxyz0123456789"[i % 36];
  return text;
}();

// The clock is steady, so a change of the system time cannot disturb a measurement. Its zero point
// is arbitrary: only the difference of two readings means anything.
double seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Takes the samples in seconds and sorts its own copy. With 100 samples the median is at index 50
// and the 90th percentile at index 90; with 30 they are at 15 and 27. The index size * 9 / 10
// stays below size for any non-empty list, and a run that was skipped before its first sample gets
// no counters.
void report(benchmark::State& state, std::vector<double> samples) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  state.counters["median_us"] = samples[samples.size() / 2] * 1e6;
  state.counters["p90_us"] = samples[samples.size() * 9 / 10] * 1e6;
}

// The desktop, started once for the whole run; its variables are this process's, so that the
// applet and xdotool started from here join it.
struct Desktop {
  // Members are destroyed in reverse order, so the X connection closes before the log it was
  // opened with, and the X server goes last.
  testing::PrivateXServer server;
  std::unique_ptr<testing::PrivateSessionBus> bus;
  std::string runtimeFolder;
  std::unique_ptr<quillet::testing::AccessibilityBus> accessibilityBus;
  std::unique_ptr<testing::ChildProcess> app;
  SystemLog log{"AccessibilityBench"};
  std::shared_ptr<platform::linux_desktop::X11Connection> x;
  // Empty when the whole desktop is up, otherwise the reason it is not. Each benchmark must check
  // it before using the other members, since the constructor returns early and leaves later ones
  // null.
  std::string failure;

  Desktop() {
    log.setEchoToStderr(false);
    if (!server.started()) {
      failure = "no private X server (is Xvfb installed?)";
      return;
    }
    if (!quillet::testing::AccessibilityBus::installed()) {
      failure = "at-spi2-core is not installed";
      return;
    }
    bus = std::make_unique<testing::PrivateSessionBus>();
    // A writable array, not a literal: mkdtemp puts the name it chose in place of the X's.
    char folder[] = "/tmp/quillet-a11y-bench-XXXXXX";
    if (!mkdtemp(folder)) std::abort();
    runtimeFolder = folder;
    // These are set before the accessibility bus and the application are started, because the
    // environment list given to both is empty.
    setenv("DISPLAY", server.display().c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtimeFolder.c_str(), 1);
    // Overwrites an inherited value: NO_AT_BRIDGE=1 would keep a GTK application off the
    // accessibility bus.
    setenv("NO_AT_BRIDGE", "0", 1);
    // The memory backend keeps GSettings in the process, so the user's stored settings neither
    // influence the run nor are changed by it.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    const std::vector<std::string> environment;
    accessibilityBus = std::make_unique<quillet::testing::AccessibilityBus>(environment);
    const bool up = accessibilityBus->up();
    app = std::make_unique<testing::ChildProcess>(std::vector<std::string>{testing::elementsAppBinary()}, environment);
    // If the bus is not up, the short circuit skips the wait for the application's output.
    if (!up || !app->waitForOutput("ready")) {
      failure = "the accessibility bus or the test application did not start";
      return;
    }
    // The application's window listed as a window manager would: the applet finds it by name.
    x = platform::linux_desktop::X11Connection::open(server.display(), log, nullptr);
    const auto window = platform::linux_desktop::windowOfProcess(*x, app->pid());
    if (!window) {
      failure = "the test application's window was not found";
      return;
    }
    // Xlib takes format 32 data as an array of long, even where long has 64 bits, so the window's
    // number is first put into one.
    const long item = long(*window);
    XChangeProperty(x->display(), DefaultRootWindow(x->display()), x->atom("_NET_CLIENT_LIST"), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&item), 1);
    // Waits until the server has processed the change. The applet reads through another connection
    // and could otherwise look before the list is there.
    XSync(x->display(), False);
  }
  ~Desktop() {
    // The application stops before the accessibility bus it is connected to, and the folder is
    // deleted only after both, since it is their XDG_RUNTIME_DIR. It is still empty if the
    // constructor gave up before making the folder.
    app.reset();
    accessibilityBus.reset();
    if (!runtimeFolder.empty()) std::filesystem::remove_all(runtimeFolder);
  }
};

// Built by whichever benchmark asks first and kept until the process exits. A failed start is kept
// too, so later benchmarks skip with the same reason instead of trying again.
Desktop& desktop() {
  static Desktop d;
  return d;
}

std::string programName() { return std::filesystem::path(testing::elementsAppBinary()).filename(); }

// The test application's text field, found by this process over the bus.
AtspiAccessible* findTextField(AtspiAccessible* object) {
  // Depth first, the object itself before its children. The result carries a reference of its own,
  // which the caller must release; null means that no text field lies below the object.
  if (atspi_accessible_get_role(object, nullptr) == ATSPI_ROLE_TEXT) return ATSPI_ACCESSIBLE(g_object_ref(object));
  const int count = atspi_accessible_get_child_count(object, nullptr);
  for (int i = 0; i < count; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, nullptr);
    if (!child) continue;
    AtspiAccessible* found = findTextField(child);
    // Can be released before the result is looked at, even if the child is the field itself,
    // because the result holds its own reference.
    g_object_unref(child);
    if (found) return found;
  }
  return nullptr;
}

AtspiAccessible* textFieldOf(pid_t pid) {
  // atspi_init returns 0 on success and 1 if it was already initialised, so both count as joined.
  // It runs once per process and must come after desktop(), whose variables lead libatspi to the
  // private bus.
  static bool joined = atspi_init() <= 1;
  if (!joined) return nullptr;
  AtspiAccessible* desktopObject = atspi_get_desktop(0);
  AtspiAccessible* field = nullptr;
  const int count = atspi_accessible_get_child_count(desktopObject, nullptr);
  for (int i = 0; i < count && !field; ++i) {
    AtspiAccessible* application = atspi_accessible_get_child_at_index(desktopObject, i, nullptr);
    // The desktop's children are the applications on the bus; the process number picks out the one
    // started here.
    if (application && pid_t(atspi_accessible_get_process_id(application, nullptr)) == pid)
      field = findTextField(application);
    if (application) g_object_unref(application);
  }
  g_object_unref(desktopObject);
  return field;
}

// Each change replaces a non-empty text: the field tells of the removal and of the insertion.
const char* nextText(int iteration) { return iteration % 2 ? "odd text" : "even text"; }

// Times one text change up to the applet's first "call" line for it. The wait for the second call
// lies outside the measured span, which is why the time is set by hand.
void BM_EventToHandlerEntry(benchmark::State& state) {
  Desktop& d = desktop();
  if (!d.failure.empty()) return state.SkipWithError(d.failure.c_str());
  AtspiAccessible* field = textFieldOf(d.app->pid());
  if (!field) return state.SkipWithError("the text field was not found");
  testing::AppletProcess applet(testing::AppletLaunch{.fixture = "Lifecycle.app", .backend = "linux"});
  const json watched = {{{"appname", programName()}, {"notificationlist", {{{"name", "AXValueChanged"},
      {"targetlist", {"Attr", "AXWindows", "AnyRole", ".*", "AXRole", "^AXTextField$"}}}}}}};
  // Sent before the first change, since without the watch no handler would be called for it.
  applet.request({{"op", "result"}, {"record", {{"axnotificationlist", watched}}}});
  std::vector<double> samples;
  int iteration = 0;
  for (auto _ : state) {
    const double start = seconds();
    atspi_editable_text_set_text_contents(ATSPI_EDITABLE_TEXT(field), nextText(iteration++), nullptr);
    if (!applet.waitForEvent(testing::callOf("doaxvaluechanged"), 5)) {
      state.SkipWithError("no handler call");
      // SkipWithError only marks the run as failed; the loop has to be left explicitly.
      break;
    }
    const double elapsed = seconds() - start;
    state.SetIterationTime(elapsed);
    samples.push_back(elapsed);
    // The insertion's call too, before the next change.
    applet.waitForEvent(testing::callOf("doaxvaluechanged"), 5);
  }
  g_object_unref(field);
  report(state, std::move(samples));
}
BENCHMARK(BM_EventToHandlerEntry)->UseManualTime()->Iterations(100)->Unit(benchmark::kMicrosecond);

void BM_EventToBareListener(benchmark::State& state) {
  Desktop& d = desktop();
  if (!d.failure.empty()) return state.SkipWithError(d.failure.c_str());
  AtspiAccessible* field = textFieldOf(d.app->pid());
  if (!field) return state.SkipWithError("the text field was not found");
  int received = 0;
  // The callback owns the event it receives and must free it. The counter is passed as a pointer
  // to a local variable.
  AtspiEventListener* listener = atspi_event_listener_new(
      [](AtspiEvent* event, void* count) {
        ++*static_cast<int*>(count);
        g_boxed_free(ATSPI_TYPE_EVENT, event);
      },
      &received, nullptr);
  // Without a detail after the event name, both the insert and the delete variant match, so one
  // change yields two events.
  atspi_event_listener_register(listener, "object:text-changed", nullptr);
  std::vector<double> samples;
  int iteration = 0;
  for (auto _ : state) {
    received = 0;
    const double start = seconds();
    atspi_editable_text_set_text_contents(ATSPI_EDITABLE_TEXT(field), nextText(iteration++), nullptr);
    while (received == 0) g_main_context_iteration(nullptr, TRUE);
    // Read at the first of the two events. The second is then drained, so that it cannot end the
    // next iteration's wait early.
    const double elapsed = seconds() - start;
    state.SetIterationTime(elapsed);
    samples.push_back(elapsed);
    while (received < 2) g_main_context_iteration(nullptr, TRUE);
  }
  // Must happen before the function returns, because the listener writes to the local counter.
  atspi_event_listener_deregister(listener, "object:text-changed", nullptr);
  g_object_unref(listener);
  g_object_unref(field);
  report(state, std::move(samples));
}
BENCHMARK(BM_EventToBareListener)->UseManualTime()->Iterations(100)->Unit(benchmark::kMicrosecond);

// One postKeyEvent for each character. #text counts bytes, which is the same here because the
// typed text is plain ASCII.
const std::string kTypist = R"(
function dotype(text)
  for i = 1, #text do quillet.postKeyEvent{keychar = text:sub(i, i)} end
end
)";

void BM_PostKeyEvent100Characters(benchmark::State& state) {
  Desktop& d = desktop();
  if (!d.failure.empty()) return state.SkipWithError(d.failure.c_str());
  testing::AppletProcess applet(testing::AppletLaunch{.fixture = "Lifecycle.app", .mainScript = &kTypist, .backend = "linux"});
  std::vector<double> samples;
  for (auto _ : state) {
    const double start = seconds();
    const json answer = applet.request({{"op", "call"}, {"handler", "dotype"}, {"args", {kTyped}}});
    // An answer without an "ok" field counts as a failure too.
    if (answer.value("ok", false) != true) {
      state.SkipWithError("the handler call failed");
      break;
    }
    const double elapsed = seconds() - start;
    state.SetIterationTime(elapsed);
    samples.push_back(elapsed);
  }
  report(state, std::move(samples));
}
BENCHMARK(BM_PostKeyEvent100Characters)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

// Each sample covers a whole run of the program, so its start and its connection to the X server
// are part of the time.
void BM_XdotoolType100Characters(benchmark::State& state) {
  Desktop& d = desktop();
  if (!d.failure.empty()) return state.SkipWithError(d.failure.c_str());
  if (!std::filesystem::exists("/usr/bin/xdotool")) return state.SkipWithError("xdotool is not installed");
  std::vector<double> samples;
  for (auto _ : state) {
    const double start = seconds();
    // No delay between keys: postKeyEvent posts its keys one after another without one.
    if (testing::runProgram({"/usr/bin/xdotool", "type", "--delay", "0", kTyped}, {}) != 0) {
      state.SkipWithError("xdotool failed");
      break;
    }
    const double elapsed = seconds() - start;
    state.SetIterationTime(elapsed);
    samples.push_back(elapsed);
  }
  report(state, std::move(samples));
}
BENCHMARK(BM_XdotoolType100Characters)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace
