#include "app/ConsoleCommand.h"

#include <fmt/format.h>
#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include "app/LineEditor.h"
#include "events/AppletBus.h"
#include "library/GlibPtr.h"
#include "library/RuntimeModule.h"

namespace quillet {
namespace {

constexpr const char* kConsoleUsage = "usage: quillet console [BUNDLE-ID] [-e CHUNK]...\n";
// A name on the bus that is not an applet may be slow to say so.
constexpr int kLookupTimeoutMs = 2000;

int usageError(const std::string& message) {
  fmt::print(stderr, "quillet: {}\n{}", message, kConsoleUsage);
  return 2;
}

struct AppletPeer {
  std::string bundleIdentifier;
  std::string busName;
  std::string connection;  // the owner's unique name
  std::optional<pid_t> process;
};

// The bundle identifier the applet at name says it has, when it is one.
std::optional<std::string> servedBundleIdentifier(GDBusConnection* bus, const std::string& name,
                                                  const std::string& connection) {
  const GVariantPtr reply(g_dbus_connection_call_sync(
      bus, connection.c_str(), appletObjectPath(name).c_str(), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kAppletInterface, "BundleIdentifier"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kLookupTimeoutMs, nullptr, nullptr));
  if (!reply) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply.get(), "(v)", &value);
  const GVariantPtr owned(value);
  if (!g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) return std::nullopt;
  return std::string(g_variant_get_string(value, nullptr));
}

// The applets of this user on the bus; names another user holds are not asked.
std::vector<AppletPeer> runningApplets(GDBusConnection* bus) {
  std::vector<AppletPeer> applets;
  const GVariantPtr names(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "ListNames", nullptr,
                                                      G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                                                      nullptr));
  if (!names) return applets;
  GVariantIter* iter = nullptr;
  g_variant_get(names.get(), "(as)", &iter);
  const gchar* name = nullptr;
  while (g_variant_iter_next(iter, "&s", &name)) {
    if (name[0] == ':' || std::string_view(name) == "org.freedesktop.DBus") continue;
    const auto owner = busNameOwner(bus, name);
    if (!owner || owner->user != ::getuid()) continue;
    if (auto identifier = servedBundleIdentifier(bus, name, owner->connection))
      applets.push_back({std::move(*identifier), name, owner->connection, owner->process});
  }
  g_variant_iter_free(iter);
  return applets;
}

std::optional<AppletPeer> namedApplet(GDBusConnection* bus, const std::string& bundleIdentifier, std::string* error) {
  const auto name = appletBusName(bundleIdentifier);
  if (!name) {
    *error = fmt::format("no applet has the bundle identifier \"{}\"", bundleIdentifier);
    return std::nullopt;
  }
  // Nothing goes to a name another user holds: it may be one taken to catch what we send.
  const auto owner = busNameOwner(bus, *name);
  if (!owner) *error = fmt::format("no applet with the bundle identifier \"{}\" is running", bundleIdentifier);
  else if (owner->user != ::getuid()) *error = foreignOwnerText(*name, *owner, "nothing was sent to it");
  if (!owner || owner->user != ::getuid()) return std::nullopt;
  return AppletPeer{bundleIdentifier, *name, owner->connection, owner->process};
}

// The one applet of this user, or nothing after listing what runs.
std::optional<AppletPeer> onlyApplet(GDBusConnection* bus) {
  auto applets = runningApplets(bus);
  if (applets.size() == 1) return std::move(applets.front());
  if (applets.empty()) {
    fmt::print(stderr, "quillet: no applet of this user is running\n");
  } else {
    fmt::print(stderr, "quillet: {} applets are running; name one:\n", applets.size());
    for (const auto& applet : applets) fmt::print(stderr, "  {}\n", applet.bundleIdentifier);
  }
  return std::nullopt;
}

// What the applet answered for a chunk; outcome "failed" when the call itself failed.
struct Evaluation {
  std::string outcome;
  std::vector<std::string> values;
  std::string error;
};

// The console's side of the applet's interface: the signals it is sent and its calls.
class AppletLink {
public:
  AppletLink(GDBusConnection* bus, AppletPeer applet) : bus_(bus), applet_(std::move(applet)) {
    path_ = appletObjectPath(applet_.busName);
    for (const char* member : {"Log", "Output"})
      subscriptions_.push_back(g_dbus_connection_signal_subscribe(
          bus_, applet_.connection.c_str(), kAppletInterface, member, path_.c_str(), nullptr,
          G_DBUS_SIGNAL_FLAGS_NONE, &AppletLink::onSignal, this, nullptr));
  }
  ~AppletLink() {
    for (guint subscription : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_, subscription);
  }
  AppletLink(const AppletLink&) = delete;
  AppletLink& operator=(const AppletLink&) = delete;

  // Asks for the applet's log lines; the failure, or nothing.
  std::optional<std::string> attach() {
    GError* failure = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, applet_.connection.c_str(), path_.c_str(), kAppletInterface,
                                                  "Attach", nullptr, G_VARIANT_TYPE_UNIT,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, &failure);
    if (reply) {
      g_variant_unref(reply);
      return std::nullopt;
    }
    return failureText(failure);
  }

  // Runs the chunk in the applet; done is called on the main loop after the signals the chunk
  // caused. A chunk may run as long as the applet lets it (its time limit).
  void evaluate(const std::string& chunk, std::function<void(Evaluation)> done) {
    auto* pending = new std::function<void(Evaluation)>(std::move(done));
    // The bus carries only UTF-8: bad bytes become U+FFFD.
    const GlibPtr<gchar> text(g_utf8_make_valid(chunk.data(), gssize(chunk.size())));
    g_dbus_connection_call(bus_, applet_.connection.c_str(), path_.c_str(), kAppletInterface, "Evaluate",
                           g_variant_new("(s)", text.get()), G_VARIANT_TYPE("(sass)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, G_MAXINT, nullptr, &AppletLink::onEvaluated, pending);
  }

  const AppletPeer& applet() const { return applet_; }
  std::function<void(std::string_view)> onLog, onOutput;

private:
  static std::string failureText(GError* failure) {
    g_dbus_error_strip_remote_error(failure);
    std::string text = failure->message;
    g_error_free(failure);
    return text;
  }
  static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
                       GVariant* arguments, gpointer self) {
    auto* link = static_cast<AppletLink*>(self);
    if (!g_variant_is_of_type(arguments, G_VARIANT_TYPE("(s)"))) return;
    const gchar* text = nullptr;
    g_variant_get(arguments, "(&s)", &text);
    const auto& handler = std::string_view(member) == "Log" ? link->onLog : link->onOutput;
    if (handler) handler(text);
  }
  static void onEvaluated(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<std::function<void(Evaluation)>> done(static_cast<std::function<void(Evaluation)>*>(data));
    GError* failure = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failure);
    Evaluation evaluation;
    if (!reply) {
      evaluation = {"failed", {}, failureText(failure)};
    } else {
      const gchar *outcome = nullptr, *error = nullptr;
      GVariantIter* values = nullptr;
      g_variant_get(reply, "(&sas&s)", &outcome, &values, &error);
      evaluation.outcome = outcome;
      evaluation.error = error;
      const gchar* value = nullptr;
      while (g_variant_iter_next(values, "&s", &value)) evaluation.values.emplace_back(value);
      g_variant_iter_free(values);
      g_variant_unref(reply);
    }
    (*done)(std::move(evaluation));
  }

  GDBusConnection* bus_;
  AppletPeer applet_;
  std::string path_;
  std::vector<guint> subscriptions_;
};

// Several values on one line, apart by tabs, as Lua's own prompt prints them.
std::string valuesLine(const std::vector<std::string>& values) {
  std::string line;
  for (const auto& value : values) line += (line.empty() ? "" : "\t") + value;
  return line + "\n";
}

std::string withNewline(std::string_view text) {
  std::string line(text);
  if (!line.ends_with('\n')) line += '\n';
  return line;
}

// The -e chunks in order, up to the first that fails.
int runChunks(AppletLink& link, const std::vector<std::string>& chunks) {
  link.onLog = [](std::string_view line) { std::fputs(withNewline(line).c_str(), stderr); };
  link.onOutput = [](std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  };
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  int status = 0;
  size_t next = 0;
  std::function<void()> runNext = [&] {
    if (next == chunks.size()) return g_main_loop_quit(loop);
    link.evaluate(chunks[next++], [&](Evaluation evaluation) {
      if (evaluation.outcome == "values") {
        if (!evaluation.values.empty()) std::fputs(valuesLine(evaluation.values).c_str(), stdout);
        std::fflush(stdout);
        return runNext();
      }
      fmt::print(stderr, "{}{}\n", evaluation.outcome == "failed" ? "quillet: " : "", evaluation.error);
      status = evaluation.outcome == "failed" ? 2 : 1;
      g_main_loop_quit(loop);
    });
  };
  runNext();
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return status;
}

// Lines read from a pipe or a file: no prompt, no history.
class PlainLines final : public LineEditor {
public:
  void startLine(const std::string&) override {
    reading_ = true;
    deliver();
  }
  void readAvailable() override {
    char chunk[4096];
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n > 0) buffer_.append(chunk, size_t(n));
    else if (n == 0 || errno != EINTR) ended_ = true;
    deliver();
  }
  void stopLine() override { reading_ = false; }
  void printAbove(std::string_view text) override {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
  void addHistory(const std::string&) override {}

private:
  void deliver() {
    while (reading_) {
      const size_t end = buffer_.find('\n');
      if (end == std::string::npos && !ended_) return;
      std::optional<std::string> line;
      if (end != std::string::npos) {
        line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
      } else if (!buffer_.empty()) {
        line = std::exchange(buffer_, {});
      }
      onLine(std::move(line));
    }
  }

  std::string buffer_;
  bool reading_ = false, ended_ = false;
};

std::string historyPath() {
  const std::string folder = std::string(g_get_user_state_dir()) + "/quillet";
  g_mkdir_with_parents(folder.c_str(), 0700);
  return folder + "/console_history";
}

// The line editor of the terminal, or plain lines when standard input is none or the module is
// missing.
std::unique_ptr<LineEditor> openLineEditor() {
  if (::isatty(STDIN_FILENO)) {
    LineEditorModuleOpen open = nullptr;
    std::string error;
    if (openRuntimeModule(kLineEditorModuleName,
                                    {{kLineEditorModuleOpenSymbol, reinterpret_cast<void**>(&open)}}, &error))
      return std::unique_ptr<LineEditor>(open(historyPath()));
    fmt::print(stderr, "quillet: no line editing: {}\n", error);
  }
  return std::make_unique<PlainLines>();
}

// The prompt: a line at a time, a statement that goes on continued on the next ones.
int runPrompt(GDBusConnection* bus, AppletLink& link) {
  const bool terminal = ::isatty(STDIN_FILENO);
  const std::unique_ptr<LineEditor> editor = openLineEditor();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  int status = 0;
  std::string statement;  // the lines so far of one that goes on
  std::string unfinished;  // the syntax error that says it goes on
  guint input = 0;
  const auto pause = [&] {
    editor->stopLine();
    if (input) g_source_remove(input);
    input = 0;
  };
  const auto prompt = [&] {
    input = g_unix_fd_add(
        STDIN_FILENO, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](gint, GIOCondition, gpointer editor) -> gboolean {
          static_cast<LineEditor*>(editor)->readAvailable();
          return G_SOURCE_CONTINUE;
        },
        editor.get());
    editor->startLine(statement.empty() ? "> " : ">> ");
  };
  const auto leave = [&](int exitStatus) {
    pause();
    status = exitStatus;
    g_main_loop_quit(loop);
  };
  link.onLog = link.onOutput = [&](std::string_view text) { editor->printAbove(withNewline(text)); };
  editor->onLine = [&](std::optional<std::string> line) {
    if (!line) {
      if (terminal) std::fputs("\n", stdout);
      if (!statement.empty()) fmt::print(stderr, "{}\n", unfinished);
      return leave(0);
    }
    pause();
    // An empty line at the prompt asks for the next.
    if (statement.empty() && line->find_first_not_of(" \t\r") == std::string::npos) return prompt();
    editor->addHistory(*line);
    statement += (statement.empty() ? "" : "\n") + *line;
    link.evaluate(statement, [&](Evaluation evaluation) {
      if (evaluation.outcome == "incomplete") {
        unfinished = evaluation.error;
        return prompt();
      }
      statement.clear();
      if (evaluation.outcome == "failed") {
        fmt::print(stderr, "quillet: {}\n", evaluation.error);
        return leave(2);
      }
      if (evaluation.outcome == "values" && !evaluation.values.empty())
        std::fputs(valuesLine(evaluation.values).c_str(), stdout);
      std::fflush(stdout);
      if (evaluation.outcome == "error") fmt::print(stderr, "{}\n", evaluation.error);
      prompt();
    });
  };
  // Ctrl-C at the prompt drops what was typed of the statement; while a chunk runs it leaves the
  // console, and the chunk runs on in the applet (as long as its time limit lets it).
  std::function<void()> interrupted = [&] {
    std::fputs("\n", stdout);
    if (!input) return leave(130);
    pause();
    statement.clear();
    prompt();
  };
  const guint interrupts = g_unix_signal_add(
      SIGINT,
      [](gpointer interrupted) -> gboolean {
        (*static_cast<std::function<void()>*>(interrupted))();
        return G_SOURCE_CONTINUE;
      },
      &interrupted);
  // The applet may quit while the console waits for a line.
  struct Watch {
    std::function<void()> vanished;
  } watch{[&] {
    fmt::print(stderr, "\nquillet: {} has quit\n", link.applet().bundleIdentifier);
    leave(0);
  }};
  const guint ownerWatch = g_bus_watch_name_on_connection(
      bus, link.applet().connection.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
      [](GDBusConnection*, const gchar*, gpointer watch) { static_cast<Watch*>(watch)->vanished(); }, &watch, nullptr);
  if (terminal)
    fmt::print("Lua in {}{}: each line runs in the applet's script, as its handlers do. Ctrl-D leaves.\n",
               link.applet().bundleIdentifier,
               link.applet().process ? fmt::format(" (pid {})", *link.applet().process) : std::string());
  prompt();
  g_main_loop_run(loop);
  g_bus_unwatch_name(ownerWatch);
  g_source_remove(interrupts);
  g_main_loop_unref(loop);
  return status;
}

}  // namespace

int consoleCommand(const std::vector<std::string>& args) {
  std::optional<std::string> bundleIdentifier;
  std::vector<std::string> chunks;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-e" && i + 1 < args.size())
      chunks.push_back(args[++i]);
    else if (!args[i].starts_with("-") && !bundleIdentifier)
      bundleIdentifier = args[i];
    else
      return usageError(args[i] == "-e" ? "-e needs a chunk of Lua" : "unexpected argument \"" + args[i] + "\"");
  }
  std::string error;
  const auto bus = connectSessionBus(&error);
  if (!bus) {
    fmt::print(stderr, "quillet: no session bus: {}\n", error);
    return 2;
  }
  auto applet = bundleIdentifier ? namedApplet(bus.get(), *bundleIdentifier, &error) : onlyApplet(bus.get());
  if (!applet) {
    if (bundleIdentifier) fmt::print(stderr, "quillet: {}\n", error);
    return 2;
  }
  AppletLink link(bus.get(), std::move(*applet));
  if (const auto refused = link.attach()) {
    fmt::print(stderr, "quillet: {}\n", *refused);
    return 2;
  }
  return chunks.empty() ? runPrompt(bus.get(), link) : runChunks(link, chunks);
}

}  // namespace quillet
