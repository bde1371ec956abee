// `quillet help [topic]`: the reference pages, as compiled in from docs/.

#include <fmt/format.h>

#include <cstdio>

#include "app/ConsoleCommand.h"
#include "app/DocPages.h"
#include "app/PostCommand.h"
#include "app/SendCommand.h"
#include "app/Subcommands.h"

namespace quillet {

// Lists the subcommands by hand, so a change to the table below needs a matching change here.
// "run", "--help" and "--version" appear in this text but not in that table.
const char* const kQuilletUsage =
    "usage: quillet run [--backend headless|linux|auto] [--control stdio] [--diagnose] [--time-limit SECONDS] "
    "path/to/App.app [FILE|URL...]\n"
    "       quillet new Name [--id org.example.name]\n"
    "       quillet check App.app\n"
    "       quillet install App.app | quillet uninstall App.app\n"
    "       quillet post NAME [--object TEXT] [--info JSON-OBJECT]\n"
    "       quillet send BUNDLE-ID CLASS ID [JSON] | quillet send BUNDLE-ID NAME [JSON]\n"
    "       quillet service BUNDLE-ID [--text TEXT | --files FILE... | --url URL | --selection [--paste]]\n"
    "       quillet console [BUNDLE-ID] [-e CHUNK]...\n"
    "       quillet help [topic] | --help | --version\n"
    "Started as App.app/Contents/MacOS/<name>, the bundle is the one around the program.\n"
    "The reference: quillet help (its topics), man quillet.\n";

// The table is a static local, so the returned span stays valid after the call.
std::span<const Subcommand> subcommands() {
  static const Subcommand kSubcommands[] = {
      {"new", newCommand},         {"check", checkCommand}, {"install", installCommand},
      {"uninstall", uninstallCommand}, {"post", postCommand}, {"send", sendCommand}, {"service", serviceCommand}, {"console", consoleCommand}, {"help", helpCommand},
  };
  return kSubcommands;
}

// Returns the exit status: 0 when something was found to print, 2 for an unknown topic. Just the
// first argument is looked at, and it must match a topic exactly.
int helpCommand(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::fputs(kQuilletUsage, stdout);
    std::fputs("\nReference topics (quillet help TOPIC):\n", stdout);
    // Topics are padded to twelve columns to line up the titles; a longer one is printed whole and
    // pushes its title to the right.
    for (const auto& page : docPages()) fmt::print("  {:<12} {}\n", page.topic, docPageTitle(page));
    std::fputs("New to Quillet? quillet help guide\n", stdout);
    return 0;
  }
  for (const auto& page : docPages())
    if (page.topic == args[0]) {
      // The page goes in as an argument, not as the format, so that braces in its text are printed
      // as they are.
      fmt::print("{}", page.text);
      return 0;
    }
  // The separator is left out while the string is still empty, so topics a and b give "a, b".
  std::string topics;
  for (const auto& page : docPages()) topics += fmt::format("{}{}", topics.empty() ? "" : ", ", page.topic);
  fmt::print(stderr, "quillet: no help topic \"{}\"; the topics are {}\n", args[0], topics);
  return 2;
}

}  // namespace quillet
