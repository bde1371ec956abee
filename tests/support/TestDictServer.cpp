/*
 * Makes two small dictionaries with dictfmt, writes a configuration that names them, and runs
 * dictd on it until the object goes. The constructor returns early when a tool is absent or the
 * folder or a dictionary cannot be made, which leaves running_ false for the test to look at.
 * folder_ is set as soon as the folder exists, so the destructor also clears up after a start that
 * stopped halfway.
 */
#include "support/TestDictServer.h"

#include <glib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "definitions/DictClient.h"
#include "support/TestGrowlListener.h"

namespace quillet::testing {

namespace {

constexpr const char* kDictd = "/usr/sbin/dictd";
constexpr const char* kDictfmt = "/usr/bin/dictfmt";

// dictfmt's -j input: each headword between colons, its definition after.
constexpr const char* kTinyWords =
    ":apple:a round fruit of a tree of the rose family\n"
    ":apple pie:a pie made with apples\n"
    ":New York:a city and state of the United States\n"
    ":New York City:the largest city of the United States\n"
    ":York:a city in the north of England\n"
    ":well-known:widely known\n";
constexpr const char* kOtherWords = ":apple:the other dictionary's apple\n";

bool makeDictionary(const std::string& folder, const std::string& name, const std::string& fullName,
                    const char* words) {
  // The unnamed stream closes at the end of this statement, so the words are on disk before
  // dictfmt reads them.
  std::ofstream(folder + "/" + name + ".txt") << words;
  const std::string command = std::string(kDictfmt) + " -j --utf8 --quiet -s '" + fullName + "' '" + folder + "/" +
                              name + "' < '" + folder + "/" + name + ".txt'";
  // Run through a shell because the command feeds the words to dictfmt by redirecting its standard
  // input.
  return runProgram({"/bin/sh", "-c", command}, {}) == 0;
}

}  // namespace

TestDictServer::TestDictServer() {
  if (access(kDictd, X_OK) != 0 || access(kDictfmt, X_OK) != 0) return;
  gchar* folder = g_dir_make_tmp("quillet-dict-XXXXXX", nullptr);
  if (!folder) return;
  folder_ = folder;
  g_free(folder);
  // Started as root, dictd drops to its own user before it opens the dictionaries.
  std::filesystem::permissions(folder_, std::filesystem::perms::others_read | std::filesystem::perms::others_exec |
                                            std::filesystem::perms::group_read | std::filesystem::perms::group_exec,
                               std::filesystem::perm_options::add);
  if (!makeDictionary(folder_, "tiny", "Tiny Test Dictionary", kTinyWords) ||
      !makeDictionary(folder_, "other", "Other Words", kOtherWords))
    return;
  std::ofstream(folder_ + "/dictd.conf") << "database tiny { data \"" << folder_ << "/tiny.dict\" index \"" << folder_
                                         << "/tiny.index\" }\n"
                                         << "database other { data \"" << folder_ << "/other.dict\" index \""
                                         << folder_ << "/other.index\" }\n";
  port_ = TestGrowlListener::unusedPort();
  // nodetach keeps dictd in the foreground as our own child; a daemon that forked away would
  // outlive dictd_.
  dictd_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{kDictd, "-d", "nodetach", "--listen-to", "127.0.0.1", "-p", std::to_string(port_),
                               "-c", folder_ + "/dictd.conf", "--pid-file", folder_ + "/dictd.pid"},
      std::vector<std::string>{});
  // Ready once it greets.
  for (int attempt = 0; attempt < 100 && !running_; ++attempt) {
    // Each try opens a new session. With 100 tries and 50 ms after each failure, the pauses add up
    // to about five seconds before running_ stays false.
    running_ = DictSession(port_).connected();
    if (!running_) g_usleep(50'000);
  }
}

TestDictServer::~TestDictServer() {
  // The server goes before the folder that holds its dictionaries, configuration and pid file.
  dictd_.reset();
  if (!folder_.empty()) std::filesystem::remove_all(folder_);
}

}  // namespace quillet::testing
