// Web-view windows of the real executable on a private X server and session bus, each next to a
// bare WebKitGTK program (bench/bare-webkit) doing the same in the same run:
// - the first window of a fresh process, from exec until its page has loaded ("cold": the WebKit
//   module is opened and the web process started), and the first window of an applet that is
//   already running, from the request until "didfinishloadforframe";
// - another window in the same process ("warm");
// - window.Quillet.runHandler from the page's JavaScript: per-call time of batches of calls, next
//   to the same synchronous request to a scheme of the bare program that echoes its body;
// - resident memory of the process and of the WebKit processes it started, with one small window
//   open and idle, and of the applet with no window.
// Each program gets XDG folders of its own, so storage and caches start empty.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/PrivateSessionBus.h"
#include "support/PrivateXServer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The page of every window: small, with text to lay out and no resources to fetch.
constexpr const char* kPage =
    "<!doctype html><title>Bench</title><body style='font: 14px sans-serif'><h1>Panel</h1>"
    "<p>A small panel of an applet, with a line of text.</p></body>";

// How long the applet and the WebKit processes are left alone before their memory is read.
constexpr int kIdleSeconds = 3;

// Batches of synchronous calls from the page; a first batch warms the page up and is not counted.
constexpr int kCallsPerBatch = 200;
constexpr int kBatches = 20;

// The private desktop every program of this bench runs on.
struct Desktop {
  quillet::testing::PrivateXServer server;
  quillet::testing::PrivateSessionBus bus;
  Desktop() {
    if (!ready()) return;
    setenv("DISPLAY", server.display().c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  }
  bool ready() const { return server.started() && bus.running(); }
};

bool desktopReady(benchmark::State& state) {
  static Desktop desktop;
  if (!desktop.ready()) state.SkipWithError("no private X server and session bus (Xvfb and dbus-daemon needed)");
  return desktop.ready();
}

// A program with its standard input and output on pipes and its standard error in a file, in a
// folder of its own that holds its XDG folders; ended with SIGTERM (then SIGKILL) with the object.
class Program {
public:
  explicit Program(std::vector<std::string> argv) {
    folder_ = (fs::temp_directory_path() / "quillet-webview-bench-XXXXXX").string();
    if (!mkdtemp(folder_.data())) std::abort();
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with("XDG_")) environment.emplace_back(*e);
    for (const char* name : {"CONFIG", "DATA", "CACHE", "STATE"})
      environment.push_back(fmt::format("XDG_{}_HOME={}/{}", name, folder_, name));
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) || pipe2(fromChild, O_CLOEXEC)) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, (folder_ + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args, env;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : environment) env.push_back(e.data());
    env.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), env.data())) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
  }
  ~Program() {
    close(in_);
    kill(pid_, SIGTERM);
    const double deadline = now() + 10;
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(out_);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& folder() const { return folder_; }

  void writeLine(const std::string& line) {
    const std::string text = line + "\n";
    if (write(in_, text.data(), text.size()) != ssize_t(text.size())) std::abort();
  }
  // The next line of output for which match is true; lines before it are dropped.
  std::optional<std::string> readLine(const std::function<bool(const std::string&)>& match, double timeoutSeconds = 60) {
    const double deadline = now() + timeoutSeconds;
    for (;;) {
      for (size_t nl; (nl = buffer_.find('\n')) != std::string::npos;) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        if (match(line)) return line;
      }
      const double left = deadline - now();
      if (left <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, int(left * 1000) + 1) <= 0) continue;
      char chunk[65536];
      const ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, size_t(n));
    }
  }
  std::optional<std::string> readLineStartingWith(const std::string& prefix, double timeoutSeconds = 60) {
    return readLine([&](const std::string& line) { return line.starts_with(prefix); }, timeoutSeconds);
  }

private:
  std::string folder_;
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffer_;
};

// What an applet of the bench does at start and with its first page.
struct AppletRole {
  bool openAtRun = false;
  // JavaScript run once the first page has loaded; its result is written to the file "result"
  // of the applet's folder.
  std::string onLoadJavaScript = {};
};

// The bench's applet: a text title and a four-item menu, as bench/idle-memory has, and windows
// that show kPage, 300 x 200 at the top left.
std::string appletScript(const AppletRole& role, const std::string& resultPath) {
  return fmt::format(R"lua(
local page = [==[{page}]==]
local onLoad = [==[{onLoad}]==]
local function panel(name)
  local record = {{name = name, html = page, stylelist = {{"borderless"}}, initialx = 0, initialy = 0,
                  initialwidth = 300, initialheight = 200, visible = true}}
  if onLoad ~= "" then
    record.onloadjavascript, record.onloadjavascriptdelay, record.javascripthandler = onLoad, 0, "Batches"
  end
  return record
end
function doRun()
  return {{eventlist = {{"didfinishloadforframe", "javascriptresult"}}, didfinishloadforframedelay = 0,
          menubaritemtitle = "Bench", menuitemlist = {{"One", "Two", "Three", "Four"}},
          webviewwindow = {openAtRun} and panel("first") or nil}}
end
function doOpen(name) return {{webviewwindow = panel(name)}} end
function doClose(name) return {{webviewwindow = {{name = name, delete = 1}}}} end
function doDidFinishLoadForFrame(name) return {{}} end
function doHandlerFromJavaScriptPing(value) return {{result = value}} end
-- The main thread's sleeps so far, and the process's processor time in clock ticks.
function doHandlerFromJavaScriptCounters()
  local sleeps
  for line in io.lines("/proc/self/status") do
    sleeps = sleeps or tonumber(line:match("^voluntary_ctxt_switches:%s*(%d+)"))
  end
  local file = io.open("/proc/self/stat")
  local fields = {{}}
  for field in file:read("a"):match(".*%)%s(.*)"):gmatch("%S+") do fields[#fields + 1] = field end
  file:close()
  return {{result = {{sleeps, tonumber(fields[12]) + tonumber(fields[13])}}}}
end
function doJavaScriptResultBatches(name, result)
  local file = io.open("{resultPath}", "w")
  file:write(result)
  file:close()
  return {{}}
end
)lua",
                     fmt::arg("page", kPage), fmt::arg("onLoad", role.onLoadJavaScript),
                     fmt::arg("openAtRun", role.openAtRun ? "true" : "false"), fmt::arg("resultPath", resultPath));
}

// The real executable running the bench's applet on the linux backend, with the control channel
// when asked for (its event lines are read for the page loads); without it the applet writes
// nothing to its output.
class Applet {
public:
  Applet(const AppletRole& role, bool control) : bundle_(makeBundle(role)) {
    std::vector<std::string> argv{QUILLET_BINARY, "run", "--backend", "linux"};
    if (control) argv.insert(argv.end(), {"--control", "stdio"});
    argv.push_back(bundle_ + "/Bench.app");
    program_.emplace(std::move(argv));
  }
  ~Applet() {
    program_.reset();
    std::error_code ignored;
    fs::remove_all(bundle_, ignored);
  }

  Program& program() { return *program_; }
  std::string resultPath() const { return bundle_ + "/result"; }

  // Waits for the call of a handler (lower case) with that first argument, if given.
  bool waitForCall(const std::string& handler, const std::optional<std::string>& firstArgument = std::nullopt,
                   double timeoutSeconds = 60) {
    return program_
        ->readLine(
            [&](const std::string& line) {
              // Keys are written in order; most lines are dropped without parsing.
              if (line.find("\"event\":\"call\",\"handler\":\"" + handler + "\"") == std::string::npos) return false;
              if (!firstArgument) return true;
              const json event = json::parse(line, nullptr, false);
              return !event.is_discarded() && event["args"][0] == *firstArgument;
            },
            timeoutSeconds)
        .has_value();
  }
  bool waitForRunReturned() {
    return program_->readLine([](const std::string& line) {
      return line.find("\"event\":\"return\",\"handler\":\"dorun\"") != std::string::npos;
    }).has_value();
  }
  void call(const std::string& handler, const std::string& argument) {
    program_->writeLine(json({{"op", "call"}, {"handler", handler}, {"args", {argument}}}).dump());
  }
  // The file the applet writes its JavaScript result to.
  std::optional<std::string> waitForResult(double timeoutSeconds = 120) {
    const double deadline = now() + timeoutSeconds;
    while (now() < deadline) {
      std::ifstream file(resultPath());
      std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      // Written in one piece and closed before the handler returns: complete once it parses.
      if (!text.empty() && !json::parse(text, nullptr, false).is_discarded()) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

private:
  static std::string makeBundle(const AppletRole& role) {
    std::string root = (fs::temp_directory_path() / "quillet-webview-applet-XXXXXX").string();
    if (!mkdtemp(root.data())) std::abort();
    fs::create_directories(root + "/Bench.app/Contents/Resources/Scripts");
    std::ofstream(root + "/Bench.app/Contents/Info.plist")
        << "<plist><dict><key>CFBundleIdentifier</key><string>bench.quillet.webview</string>"
           "<key>CFBundleName</key><string>Bench</string></dict></plist>";
    std::ofstream(root + "/Bench.app/Contents/Resources/Scripts/main.scpt") << appletScript(role, root + "/result");
    return root;
  }

  std::string bundle_;
  std::optional<Program> program_;
};

// The bare WebKitGTK program showing kPage.
std::vector<std::string> bareWebKit() { return {BARE_WEBKIT_BINARY, kPage}; }

std::string stderrOf(const Program& program) {
  std::ifstream file(program.folder() + "/stderr.txt");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

// Cold: exec until the first page has loaded.

void BM_ColdFirstWindow_BareWebKit(benchmark::State& state) {
  if (!desktopReady(state)) return;
  for (auto _ : state) {
    const double start = now();
    Program bare(bareWebKit());
    if (!bare.readLineStartingWith("loaded 1")) return state.SkipWithError(("no page: " + stderrOf(bare)).c_str());
    state.SetIterationTime(now() - start);
  }
}
BENCHMARK(BM_ColdFirstWindow_BareWebKit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ColdFirstWindow_Quillet(benchmark::State& state) {
  if (!desktopReady(state)) return;
  for (auto _ : state) {
    const double start = now();
    Applet applet({.openAtRun = true}, true);
    if (!applet.waitForCall("dodidfinishloadforframe"))
      return state.SkipWithError(("no page: " + stderrOf(applet.program())).c_str());
    state.SetIterationTime(now() - start);
  }
}
BENCHMARK(BM_ColdFirstWindow_Quillet)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The same first window, asked of an applet that has started and is idle: the part of the cold
// figure that is the window's own (the module, GTK, the web context and process, the page).
void BM_FirstWindowOfRunningApplet_Quillet(benchmark::State& state) {
  if (!desktopReady(state)) return;
  for (auto _ : state) {
    Applet applet({}, true);
    if (!applet.waitForRunReturned()) return state.SkipWithError(("no start: " + stderrOf(applet.program())).c_str());
    const double start = now();
    applet.call("doOpen", "first");
    if (!applet.waitForCall("dodidfinishloadforframe"))
      return state.SkipWithError(("no page: " + stderrOf(applet.program())).c_str());
    state.SetIterationTime(now() - start);
  }
}
BENCHMARK(BM_FirstWindowOfRunningApplet_Quillet)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Warm: another window in the same process, deleted again before the next one.

void BM_WarmWindow_BareWebKit(benchmark::State& state) {
  if (!desktopReady(state)) return;
  Program bare(bareWebKit());
  if (!bare.readLineStartingWith("loaded 1")) return state.SkipWithError(("no page: " + stderrOf(bare)).c_str());
  int opened = 1;
  for (auto _ : state) {
    const double start = now();
    bare.writeLine("open");
    if (!bare.readLineStartingWith(fmt::format("loaded {}", ++opened)))
      return state.SkipWithError(("no page: " + stderrOf(bare)).c_str());
    state.SetIterationTime(now() - start);
    bare.writeLine("close");
  }
}
BENCHMARK(BM_WarmWindow_BareWebKit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_WarmWindow_Quillet(benchmark::State& state) {
  if (!desktopReady(state)) return;
  Applet applet({.openAtRun = true}, true);
  if (!applet.waitForCall("dodidfinishloadforframe"))
    return state.SkipWithError(("no page: " + stderrOf(applet.program())).c_str());
  int opened = 1;
  for (auto _ : state) {
    const std::string name = fmt::format("w{}", ++opened);
    const double start = now();
    applet.call("doOpen", name);
    if (!applet.waitForCall("dodidfinishloadforframe", name))
      return state.SkipWithError(("no page: " + stderrOf(applet.program())).c_str());
    state.SetIterationTime(now() - start);
    applet.call("doClose", name);
  }
}
BENCHMARK(BM_WarmWindow_Quillet)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The page's synchronous calls: kBatches batches of kCallsPerBatch calls of `call` (an expression
// of a function of a name and a value that answers the value). The result is JSON: "perCall",
// the milliseconds per call of each batch, and "counters", the differences of `counters` (an
// expression giving the list of counters of processCounters) after and before the batches; or a
// text that is not JSON when a call answered wrongly.
std::string batchesScript(const std::string& call, const std::string& counters) {
  return fmt::format(
      "(() => {{ const call = {call}; if (call('Ping', 7) !== 7) return 'the call did not answer'; "
      "call('Ping', 0); const before = {counters}; const perCall = []; "
      "for (let batch = 0; batch <= {batches}; ++batch) {{ const start = performance.now(); "
      "for (let i = 0; i < {calls}; ++i) call('Ping', i); perCall.push((performance.now() - start) / {calls}); }} "
      "const after = {counters}; "
      "return JSON.stringify({{perCall: perCall.slice(1), counters: after.map((n, i) => n - before[i])}}); }})()",
      fmt::arg("call", call), fmt::arg("counters", counters), fmt::arg("batches", kBatches),
      fmt::arg("calls", kCallsPerBatch));
}

// The bridge's own request (the page's runHandler), sent to the bare program's echoing scheme.
constexpr const char* kEchoCall =
    "function (name, value) { const request = new XMLHttpRequest(); "
    "request.open('POST', 'bench-echo://call/' + encodeURIComponent(String(name)), false); "
    "request.setRequestHeader('Content-Type', 'text/plain;charset=UTF-8'); "
    "request.send(JSON.stringify(value)); "
    "return request.status === 200 && request.responseText ? JSON.parse(request.responseText) : undefined; }";

// One benchmark iteration per batch, timed per call; the median and 90th percentile of the
// batches as counters. Two counters depend much less on the machine's load than the times: the
// times the process's main thread slept per call (each wait for an answer from the X server or
// another process is one) and the process's processor time per call (all its threads). They are
// counted over every batch, the first one too, which the times leave out as the page's warm-up.
void reportBatches(benchmark::State& state, const std::string& result, std::optional<json> counters = std::nullopt) {
  const json batches = json::parse(result, nullptr, false);
  if (batches.is_discarded() || !batches["perCall"].is_array() || batches["perCall"].size() != size_t(kBatches))
    return state.SkipWithError(("the page answered: " + result.substr(0, 200)).c_str());
  std::vector<double> samples;
  for (const auto& ms : batches["perCall"]) samples.push_back(ms.get<double>() / 1000);
  size_t i = 0;
  for (auto _ : state) state.SetIterationTime(samples[i++ % samples.size()]);
  std::sort(samples.begin(), samples.end());
  state.counters["median_us"] = samples[samples.size() / 2] * 1e6;
  state.counters["p90_us"] = samples[samples.size() * 9 / 10] * 1e6;
  if (!counters) counters = batches["counters"];
  const double calls = (kBatches + 1) * kCallsPerBatch;
  if (counters->size() == 2 && (*counters)[0].is_number() && (*counters)[1].is_number()) {
    state.counters["sleeps_per_call"] = (*counters)[0].get<double>() / calls;
    state.counters["cpu_us_per_call"] = (*counters)[1].get<double>() / double(sysconf(_SC_CLK_TCK)) / calls * 1e6;
  }
}

void BM_PageCall_BareWebKitEchoScheme(benchmark::State& state) {
  if (!desktopReady(state)) return;
  Program bare(bareWebKit());
  if (!bare.readLineStartingWith("loaded 1")) return state.SkipWithError(("no page: " + stderrOf(bare)).c_str());
  auto counters = [&] {
    bare.writeLine("counters");
    const auto line = bare.readLineStartingWith("counters ");
    double sleeps = 0, ticks = 0;
    if (line) sscanf(line->c_str(), "counters %lf %lf", &sleeps, &ticks);
    return json({sleeps, ticks});
  };
  // Counted around the page's batches: the program does nothing else meanwhile.
  const json before = counters();
  bare.writeLine("js " + batchesScript(kEchoCall, "[]"));
  const auto result = bare.readLineStartingWith("result ", 120);
  if (!result) return state.SkipWithError(("no result: " + stderrOf(bare)).c_str());
  const json after = counters();
  reportBatches(state, result->substr(7), json({after[0].get<double>() - before[0].get<double>(),
                                                 after[1].get<double>() - before[1].get<double>()}));
}
BENCHMARK(BM_PageCall_BareWebKitEchoScheme)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(kBatches);

// Without the control channel, which would write two event lines per handler call. The script
// reads its own counters.
void BM_PageCall_QuilletRunHandler(benchmark::State& state) {
  if (!desktopReady(state)) return;
  Applet applet(
      {.openAtRun = true, .onLoadJavaScript = batchesScript("Quillet.runHandler", "Quillet.runHandler('Counters')")},
      false);
  const auto result = applet.waitForResult();
  if (!result) return state.SkipWithError(("no result: " + stderrOf(applet.program())).c_str());
  reportBatches(state, *result);
}
BENCHMARK(BM_PageCall_QuilletRunHandler)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(kBatches);

// Idle memory: kB of Rss and Pss of a process, from smaps_rollup.
struct Memory {
  double rss = 0, pss = 0;
  Memory& operator+=(const Memory& other) {
    rss += other.rss;
    pss += other.pss;
    return *this;
  }
};

Memory memoryOf(pid_t pid) {
  std::ifstream rollup(fmt::format("/proc/{}/smaps_rollup", pid));
  Memory memory;
  std::string key;
  double kB = 0;
  std::string unit;
  while (rollup >> key) {
    if (key == "Rss:" && rollup >> kB >> unit) memory.rss = kB;
    else if (key == "Pss:" && rollup >> kB >> unit) memory.pss = kB;
  }
  return memory;
}

// Every process descended from pid.
std::vector<pid_t> descendantsOf(pid_t pid) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The parent is the second field after the command name, which may hold spaces and ")".
    const size_t end = text.rfind(')');
    if (end == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (sscanf(text.c_str() + end + 1, " %c %d", &state, &parent) == 2) children.emplace(parent, std::stoi(name));
  }
  std::vector<pid_t> found;
  std::vector<pid_t> pending{pid};
  while (!pending.empty()) {
    const pid_t next = pending.back();
    pending.pop_back();
    for (auto [it, end] = children.equal_range(next); it != end; ++it) {
      found.push_back(it->second);
      pending.push_back(it->second);
    }
  }
  return found;
}

// Waits kIdleSeconds, then reports the process's own memory and that of the processes it started.
void reportIdleMemory(benchmark::State& state, pid_t pid) {
  for (auto _ : state) std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
  const Memory own = memoryOf(pid);
  Memory started;
  const auto children = descendantsOf(pid);
  for (pid_t child : children) started += memoryOf(child);
  state.counters["own_rss_MB"] = own.rss / 1024;
  state.counters["own_pss_MB"] = own.pss / 1024;
  state.counters["children_rss_MB"] = started.rss / 1024;
  state.counters["children_pss_MB"] = started.pss / 1024;
  state.counters["total_pss_MB"] = (own.pss + started.pss) / 1024;
  state.counters["children"] = double(children.size());
}

void BM_IdleMemory_QuilletNoWindow(benchmark::State& state) {
  if (!desktopReady(state)) return;
  Applet applet({}, true);
  if (!applet.waitForRunReturned()) return state.SkipWithError(("no start: " + stderrOf(applet.program())).c_str());
  reportIdleMemory(state, applet.program().pid());
}
BENCHMARK(BM_IdleMemory_QuilletNoWindow)->Unit(benchmark::kSecond)->Iterations(1);

void BM_IdleMemory_BareWebKitOneWindow(benchmark::State& state) {
  if (!desktopReady(state)) return;
  Program bare(bareWebKit());
  if (!bare.readLineStartingWith("loaded 1")) return state.SkipWithError(("no page: " + stderrOf(bare)).c_str());
  reportIdleMemory(state, bare.pid());
}
BENCHMARK(BM_IdleMemory_BareWebKitOneWindow)->Unit(benchmark::kSecond)->Iterations(1);

void BM_IdleMemory_QuilletOneWindow(benchmark::State& state) {
  if (!desktopReady(state)) return;
  Applet applet({.openAtRun = true}, true);
  if (!applet.waitForCall("dodidfinishloadforframe"))
    return state.SkipWithError(("no page: " + stderrOf(applet.program())).c_str());
  reportIdleMemory(state, applet.program().pid());
}
BENCHMARK(BM_IdleMemory_QuilletOneWindow)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
