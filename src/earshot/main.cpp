// earshot: shows every distributed notification posted in the desktop session, live.
//
//   earshot            a window with the log
//   earshot --stdout   the log on standard output, for terminals and scripts

#include <gtk/gtk.h>
#include <glib-unix.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "earshot/BusMonitor.h"
#include "earshot/EarshotDefaults.h"
#include "earshot/LogWindow.h"
#include "earshot/RepeatFilter.h"
#include "earshot/StandardOutput.h"

namespace {

constexpr const char* kUsage = "usage: earshot [--stdout]\n";

// Runs as a GLib source on the main loop rather than inside the signal handler. G_SOURCE_CONTINUE
// keeps the source installed, so a second signal is caught as well.
gboolean quitLoop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  bool toStandardOutput = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--stdout") == 0) {
      toStandardOutput = true;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  // Declared before the output and the monitor, whose callbacks use it, so it is destroyed after
  // them.
  std::unique_ptr<GMainLoop, decltype(&g_main_loop_unref)> loop(g_main_loop_new(nullptr, FALSE), g_main_loop_unref);
  g_unix_signal_add(SIGINT, quitLoop, loop.get());
  g_unix_signal_add(SIGTERM, quitLoop, loop.get());
  // GTK is initialised only for the window, so --stdout also works where there is no display.
  if (!toStandardOutput && !gtk_init_check(&argc, &argv)) {
    std::fputs("earshot: cannot open the display (use --stdout in a terminal)\n", stderr);
    return 1;
  }

  std::unique_ptr<earshot::EntryOutput> output;
  if (toStandardOutput)
    output = std::make_unique<earshot::StandardOutput>();
  else
    output = std::make_unique<earshot::LogWindow>([&loop] { g_main_loop_quit(loop.get()); });

  earshot::EarshotDefaults defaults(earshot::EarshotDefaults::defaultPath());
  earshot::RepeatFilter repeats(defaults);
  int status = 0;
  // Declared last and so destroyed first: its callbacks hold references to output, repeats, status
  // and loop. A batch is filtered one by one but made visible once, after its last entry.
  earshot::BusMonitor monitor(
      [&](std::vector<earshot::Notification>& batch) {
        for (const auto& notification : batch)
          if (repeats.shouldPrint(notification)) output->appendText(earshot::logEntry(notification));
        output->showNewest();
      },
      [&] {
        std::fputs("earshot: the session bus closed the connection\n", stderr);
        // Losing the bus ends the program with 1; closing the window or a termination signal
        // leaves the status at 0.
        status = 1;
        g_main_loop_quit(loop.get());
      });
  if (auto error = monitor.start()) {
    std::fprintf(stderr, "earshot: cannot watch the session bus: %s\n", error->c_str());
    return 1;
  }
  g_main_loop_run(loop.get());
  return status;
}
