// quillet: runs an applet bundle.
//
//   quillet run [--backend headless|linux|auto] [--control stdio] [--diagnose] [--time-limit SECONDS] path/to/App.app [file|URL...]
//   quillet new|check|install|uninstall|post|help ...   (app/Subcommands.h)
//   App.app/Contents/MacOS/<name> [options]     (a link to this program inside the bundle)

#include <fmt/format.h>
#include <glib-unix.h>
#include <glib.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/Backend.h"
#include "app/ControlChannel.h"
#include "app/HeadlessControl.h"
#include "app/HollyhockAppDelegate.h"
#include "app/Subcommands.h"
#include "core/AppRecords.h"
#include "core/Lifecycle.h"
#include "core/ScriptCaller.h"
#include "core/StartRetry.h"
#include "events/AppletBus.h"
#include "events/Services.h"
#include "library/loop/MainLoop.h"
#include "library/loop/ScriptInterrupt.h"
#include "platform/Platform.h"

using namespace quillet;

namespace {

// " (pid 1234)" for the running copy that owns the applet's bus name, when its process is known.
std::string runningCopyText(const std::optional<BusNameOwner>& owner) {
  return owner && owner->process ? fmt::format(" (pid {})", *owner->process) : std::string();
}

struct Options {
  BackendChoice backend = BackendChoice::Auto;
  bool control = false;
  bool diagnose = false;
  double timeLimit = 0;
  std::optional<std::string> bundlePath;
  // Files and URLs given after the bundle: opened with the applet.
  std::vector<std::string> opened;
};

int usageError(const std::string& message) {
  std::fprintf(stderr, "quillet: %s\n%s", message.c_str(), kQuilletUsage);
  return 2;
}

// The path this program was started under (a link keeps its own path).
std::optional<std::string> invokedPath(const char* argv0) {
  if (std::strchr(argv0, '/')) return std::string(argv0);
  gchar* found = g_find_program_in_path(argv0);
  if (!found) return std::nullopt;
  std::string path(found);
  g_free(found);
  return path;
}

// Seconds given to the script's finalizers at exit, after everything has been stored; the
// tests of a finalizer that never ends shorten it.
double teardownGraceSeconds() {
  if (const char* text = std::getenv("QUILLET_TEARDOWN_GRACE"))
    if (const double seconds = std::strtod(text, nullptr); seconds >= 0 && seconds <= 60) return seconds;
  return 5;
}

std::optional<double> parseSeconds(const std::string& text) {
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !(seconds >= 0) || seconds > 1e9) return std::nullopt;
  return seconds;
}

// SIGTERM, SIGINT and SIGHUP: the first stops the script code that is running, if any, and starts
// the orderly quit through the main loop (the handler only writes to a pipe); another one ends
// the process at once, even while a handler that blocks the loop is running. Once the quit is
// done and the runtime is being torn down, any signal ends the process at once: everything has
// been stored.
std::atomic<int> gSignalsReceived{0};
std::atomic<bool> gTearingDown{false};
int gSignalPipe[2] = {-1, -1};

void onSignal(int) {
  if (gTearingDown.load()) _exit(0);
  if (gSignalsReceived.fetch_add(1) > 0) _exit(1);
  scriptInterrupt::requestStop();
  const char byte = 1;
  [[maybe_unused]] ssize_t n = write(gSignalPipe[1], &byte, 1);
}

// The script's finalizers run while the runtime is torn down and no hook can stop them; past the
// grace period the process ends without them.
void limitTeardown(double seconds) {
  gTearingDown = true;
  std::thread([seconds] {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    static constexpr char kMessage[] = "quillet: the script's finalizers did not finish at exit; ending without them\n";
    [[maybe_unused]] ssize_t n = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    _exit(0);
  }).detach();
}

void installSignalHandlers(Lifecycle& lifecycle) {
  if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  g_unix_fd_add(
      gSignalPipe[0], G_IO_IN,
      [](gint fd, GIOCondition, gpointer data) -> gboolean {
        char byte;
        while (read(fd, &byte, 1) > 0) {
        }
        static_cast<Lifecycle*>(data)->quit();
        return G_SOURCE_CONTINUE;
      },
      &lifecycle);
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
}

// The options of a start, or the exit status when the start ends with the arguments read (help,
// a subcommand, a usage error).
std::variant<Options, int> parseArguments(const std::vector<std::string>& args,
                                          const std::optional<std::string>& linkedBundle) {
  Options options;
  size_t i = 0;
  if (!linkedBundle) {
    if (args.empty()) return usageError("nothing to run");
    if (args[0] == "--help" || args[0] == "-h") {
      std::fputs(kQuilletUsage, stdout);
      return 0;
    }
    if (args[0] == "--version") {
      std::printf("quillet %s\n", QUILLET_VERSION);
      return 0;
    }
    for (const auto& command : subcommands())
      if (args[0] == command.name) return command.run({args.begin() + 1, args.end()});
    if (args[0] != "run") return usageError("unknown command \"" + args[0] + "\"");
    i = 1;
  }
  for (; i < args.size(); ++i) {
    if (args[i] == "--backend" && i + 1 < args.size()) {
      auto choice = parseBackendChoice(args[++i]);
      if (!choice) return usageError("unknown backend \"" + args[i] + "\"");
      options.backend = *choice;
    } else if (args[i] == "--control" && i + 1 < args.size()) {
      if (args[++i] != "stdio") return usageError("the control channel speaks only \"stdio\"");
      options.control = true;
    } else if (args[i] == "--diagnose") {
      options.diagnose = true;
    } else if (args[i] == "--time-limit" && i + 1 < args.size()) {
      auto seconds = parseSeconds(args[++i]);
      if (!seconds) return usageError("the time limit is a number of seconds, not \"" + args[i] + "\"");
      options.timeLimit = *seconds;
    } else if (!args[i].starts_with("-") && !options.bundlePath && !linkedBundle) {
      options.bundlePath = args[i];
    } else if (!args[i].starts_with("-")) {
      options.opened.push_back(args[i]);
    } else {
      return usageError("unexpected argument \"" + args[i] + "\"");
    }
  }
  if (linkedBundle) options.bundlePath = linkedBundle;
  if (!options.bundlePath) return usageError("no applet bundle given");
  return options;
}

// One running copy per bundle identifier: a later start hands over what it was given and ends
// with the status returned. Without the bus name (when it cannot be claimed) the applet runs
// all the same, without its bus.
std::optional<int> handOverToRunningCopy(GObjectPtr<GDBusConnection>& bus, const std::string& busName,
                                         const AppletBundle& bundle, const Options& options,
                                         const std::vector<std::string>& openedURIs, SystemLog& log) {
  std::string claimError;
  switch (claimBusName(bus.get(), busName, &claimError)) {
    case NameClaim::Owned: return std::nullopt;
    case NameClaim::Failed:
      log.write("The applet runs without its bus name " + busName + ": " + claimError);
      bus.reset();
      return std::nullopt;
    case NameClaim::Taken: break;
  }
  const auto owner = busNameOwner(bus.get(), busName);
  if (owner && owner->user != ::getuid()) {
    const std::string refusal =
        foreignOwnerText(busName, *owner, "the applet cannot start under it and hands nothing over");
    std::fprintf(stderr, "quillet: %s\n", refusal.c_str());
    return 2;
  }
  // A caller that asked for a control channel expected this start to be the applet.
  if (options.control) {
    std::fprintf(stderr, "quillet: %s already runs%s; the control channel needs a start of its own\n",
                 bundle.name.c_str(), runningCopyText(owner).c_str());
    return 2;
  }
  const auto failure = owner ? handToRunningCopy(bus.get(), owner->connection, busName, openedURIs)
                             : std::optional<std::string>("it has just ended");
  if (failure) {
    std::fprintf(stderr, "quillet: the running copy of %s did not answer: %s\n", busName.c_str(), failure->c_str());
    return 1;
  }
  std::fprintf(stderr, "quillet: %s already runs%s; %s\n", bundle.name.c_str(), runningCopyText(owner).c_str(),
               openedURIs.empty() ? "it was asked to reopen"
                                  : fmt::format("{} item{} handed to it", openedURIs.size(),
                                                openedURIs.size() == 1 ? " was" : "s were")
                                        .c_str());
  return 0;
}

// Puts the runtime together on the chosen platform and runs the main loop until the applet quits.
int runApplet(const AppletBundle& bundle, const Options& options, SystemLog& log, GObjectPtr<GDBusConnection> bus,
              const std::optional<std::string>& busName, const std::vector<std::string>& openedURIs) {
  // They outlive the hub: the channel listens to its log and diagnostics, which its teardown still
  // writes to.
  std::unique_ptr<platform::headless::HeadlessControlTarget> headlessControl;
  std::unique_ptr<ControlChannel> control;
  const platform::RunningApplication self{bundle.name, bundle.bundleIdentifier, int64_t(::getpid()), bundle.path,
                                          false};
  std::string backendError;
  auto platform = makePlatform(options.backend, self, log, &backendError);
  if (!platform) {
    std::fprintf(stderr, "quillet: %s\n", backendError.c_str());
    return 2;
  }

  // Made before the hub, so that it outlives everything that may ask it to quit.
  const GMainLoopPtr loop(g_main_loop_new(nullptr, FALSE));
  HollyhockAppDelegate app(bundle, *platform, log);
  app.scriptCaller().handlerTimeLimitSec = options.timeLimit;
  app.lifecycle().onTerminate = [loop = loop.get()] { g_main_loop_quit(loop); };
  std::unique_ptr<AppletBus> appletBus;
  if (bus)
    appletBus = std::make_unique<AppletBus>(bus.get(), bundle.bundleIdentifier, *busName, app.component<Services>(),
                                            app.commands(),
                                            app.scriptCaller(),
                                            [&app] { app.lifecycle().applicationShouldHandleReopen(false); }, log,
                                            ::getuid());
  if (options.control) {
    control = std::make_unique<ControlChannel>(app, privateStandardOutput());
    headlessControl = platform::headless::headlessControlTarget(
        *platform, [&app] { app.appRecords().didChangeScreenParameters(); });
    if (headlessControl) app.controlOps().addOps(platform::headless::headlessControlOps(), *headlessControl);
    // The driver has gone: quit in order.
    control->attachToStandardInput([&app] { app.lifecycle().quit(); });
  }
  if (options.diagnose)
    app.diagnostics().addListener([&log](const Diagnostic& d) { log.write("Diagnostic (" + d.kind + "): " + d.message); });
  for (const auto& withheld : platform->withheld)
    app.diagnostics().report("withheld", "not available in this session: " + withheld);
  installSignalHandlers(app.lifecycle());
  StartRetry startRetry(app.scriptCaller(), app.lifecycle());

  app.lifecycle().awakeFromNib();
  app.lifecycle().applicationDidFinishLaunching();
  if (!openedURIs.empty()) app.component<Services>().openURIs(openedURIs);
  startRetry.watchIfScriptFailed();
  g_main_loop_run(loop.get());
  limitTeardown(teardownGraceSeconds());
  if (control) control->emit({{"event", "quit"}});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  markMainThread();
  const auto invoked = invokedPath(argv[0]);
  const auto linkedBundle = invoked ? bundlePathForExecutable(*invoked) : std::nullopt;
  const auto parsed = parseArguments({argv + 1, argv + argc}, linkedBundle);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  const Options& options = std::get<Options>(parsed);

  BundleError bundleError;
  auto bundle = loadAppletBundle(*options.bundlePath, &bundleError);
  if (!bundle) {
    std::fprintf(stderr, "quillet: %s\n", bundleError.message.c_str());
    return 2;
  }
  if (auto problem = mainScriptProblem(*bundle)) {
    std::fprintf(stderr, "quillet: %s\n", problem->c_str());
    return 2;
  }

  ::signal(SIGPIPE, SIG_IGN);
  SystemLog log(bundle->name);
  const std::vector<std::string> openedURIs = openedItemURIs(options.opened);
  const auto busName = appletBusName(bundle->bundleIdentifier);
  GObjectPtr<GDBusConnection> bus = busName ? connectSessionBus(nullptr) : nullptr;
  if (bus)
    if (const auto status = handOverToRunningCopy(bus, *busName, *bundle, options, openedURIs, log)) return *status;
  return runApplet(*bundle, options, log, std::move(bus), busName, openedURIs);
}
