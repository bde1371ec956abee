/*
 * Checks how Earshot turns D-Bus signals into log entries, from single functions up to the running
 * program. The first tests follow a notification through its stages: built from a message, passed
 * or held back as a repeat, written as text with escapes and a local time, and kept within the
 * window's bounds. The later ones start the program on a private bus, post signals from a client
 * and compare what it prints. Those tests wait until the program is known to be listening, and
 * read its output from a mark onwards so that earlier entries do not count.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>

#include "earshot/EarshotDefaults.h"
#include "earshot/Notification.h"
#include "earshot/RepeatFilter.h"
#include "earshot/RetainedEntries.h"
#include "support/BusClient.h"
#include "support/ChildProcess.h"
#include "support/PrivateSessionBus.h"
#include "support/ScopedEnv.h"
#include "support/TestApplet.h"
#include "support/TestPaths.h"

namespace {

using earshot::Notification;
using quillet::testing::BusClient;
using quillet::testing::ChildProcess;
using quillet::testing::PrivateSessionBus;

// A GDBusMessage is a reference-counted GObject, so giving it up means dropping one reference, not
// freeing it.
struct MessageDelete {
  void operator()(GDBusMessage* m) const { g_object_unref(m); }
};

// The body is written in GVariant's text format and must be a tuple, as the bodies in the cases
// are. The parsed value starts with a floating reference, which the message takes over, so nothing
// else has to release it. A null bodyText leaves the message without a body.
std::unique_ptr<GDBusMessage, MessageDelete> signalMessage(const char* path, const char* interface, const char* member,
                                                          const char* bodyText) {
  std::unique_ptr<GDBusMessage, MessageDelete> message(g_dbus_message_new_signal(path, interface, member));
  if (bodyText) g_dbus_message_set_body(message.get(), g_variant_new_parsed(bodyText));
  return message;
}

// The value goes into the file as raw XML right after its key, so callers pass a whole element
// such as <false/>, and may add further keys behind it.
void writeDefault(const std::string& path, const char* value) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // Written beside and renamed, as a defaults tool does, so the reader never sees half a file.
  std::ofstream(path + ".new") << R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict><key>dontPrintSameNotification</key>)"
                               << value << "</dict></plist>\n";
  // The stream above was a temporary, closed at the end of its statement, so the file is complete
  // before it takes the real name. Renaming replaces the old file in one step.
  std::filesystem::rename(path + ".new", path);
}

// A Posted signal carrying name, object and record becomes a notification with those three. Any
// other signal is named after its interface and member, with its path as the object and its
// arguments gathered into a record.
TEST(EarshotNotification, SignalsBecomeNotifications) {
  struct Case {
    const char* what;
    const char* interface;
    const char* member;
    const char* body;
    Notification expected;
  };
  // In the last row the second argument is a record, so its entry appears under its own key, but
  // it still takes up position 1: the argument after it is arg2. In the third row the body is a
  // single text, so the signal is treated like any other despite its name.
  const Case cases[] = {
      {"quillet post with object", "org.quillet.DistributedNotification", "Posted",
       "('com.example.Ping', 'lamp', {'count': <3>})", {"com.example.Ping", "lamp", "{'count': <3>}"}},
      {"an empty object text and record are none", "org.quillet.DistributedNotification", "Posted",
       "('com.example.Ping', '', @a{sv} {})", {"com.example.Ping", std::nullopt, std::nullopt}},
      {"Posted of another shape is an ordinary signal", "org.quillet.DistributedNotification", "Posted",
       "('only a name',)",
       {"org.quillet.DistributedNotification.Posted", "/org/quillet/DistributedNotification", "{'arg0': <'only a name'>}"}},
      {"record entries by key, other arguments by position", "org.freedesktop.DBus.Properties", "PropertiesChanged",
       "('org.mpris.MediaPlayer2.Player', {'PlaybackStatus': <'Playing'>}, @as [])",
       {"org.freedesktop.DBus.Properties.PropertiesChanged", "/org/quillet/DistributedNotification",
        "{'arg0': <'org.mpris.MediaPlayer2.Player'>, 'PlaybackStatus': <'Playing'>, 'arg2': <@as []>}"}},
  };
  for (const auto& c : cases) {
    auto message = signalMessage("/org/quillet/DistributedNotification", c.interface, c.member, c.body);
    const auto notification = earshot::notificationFromMessage(message.get());
    ASSERT_TRUE(notification) << c.what;
    EXPECT_EQ(notification->name, c.expected.name) << c.what;
    EXPECT_EQ(notification->object, c.expected.object) << c.what;
    EXPECT_EQ(notification->userInfo, c.expected.userInfo) << c.what;
  }
  std::unique_ptr<GDBusMessage, MessageDelete> call(
      g_dbus_message_new_method_call("org.example", "/", "org.example.Iface", "Ping"));
  // A method call is not a signal and gives no notification.
  EXPECT_FALSE(earshot::notificationFromMessage(call.get()));
}

// The local time zone for the life of the object, given as a POSIX rule, which needs no zone files.
class LocalZone {
public:
  // zone_ is initialised before the body runs, so TZ is already set when tzset reads it.
  explicit LocalZone(const char* rule) : zone_("TZ", rule) { ::tzset(); }
  ~LocalZone() { ::tzset(); }

private:
  quillet::testing::ScopedEnv zone_;
};

TEST(EarshotNotification, EntryFormatWithTheLocalTimeOfArrivalToTheMillisecond) {
  // 2027-01-05 20:05:09.123456 UTC
  constexpr int64_t kArrived = 1799179509'123456;
  struct Case {
    const char* zone;
    int64_t arrived;
    const char* time;
  };
  // Times are microseconds since 1970. In a POSIX rule the sign is turned round, so IST-5:30 lies
  // east of UTC: 20:05 plus 5:30 is 01:35 the next day. Adding 876,543 to the .123456 gives
  // .999999, which must print as .999.
  const Case cases[] = {
      {"UTC0", kArrived, "20:05:09.123"},
      {"IST-5:30", kArrived, "01:35:09.123"},            // local time, half hours included
      {"UTC0", kArrived + 876'543, "20:05:09.999"},      // milliseconds are cut, never rounded up
      {"UTC0", kArrived - 123'456 + 1'000, "20:05:09.001"},
      {"UTC0", 1799193600'000000 - 1, "23:59:59.999"},   // the last moment of the day stays in it
  };
  for (const auto& c : cases) {
    // Made inside the loop, so each case has its own zone and the one before it is gone by then.
    LocalZone zone(c.zone);
    EXPECT_EQ(earshot::timeOfDay(c.arrived), c.time) << c.zone << " " << c.arrived;
  }
  LocalZone zone("UTC0");
  // Without an object or a record the entry says (null), so each entry has the same four lines.
  EXPECT_EQ(earshot::logEntry({"N", std::nullopt, std::nullopt, kArrived}),
            "time: 20:05:09.123\nname: N\nobject: (null)\nuserInfo: (null)\n\n--\n\n");
  EXPECT_EQ(earshot::logEntry({"N", "A", "{'k': <1>}", kArrived}),
            "time: 20:05:09.123\nname: N\nobject: A\nuserInfo: {'k': <1>}\n\n--\n\n");
}

TEST(EarshotRepeatFilter, KeyIsNameAndObjectAndTheDefaultIsReadAtEachRepeat) {
  const std::string folder = quillet::testing::makeTemporaryFolder();
  const std::string path = folder + "/quillet/org.quillet.Earshot.plist";
  // There is no file at this path yet, so the first steps run on the registered default, which
  // holds repeats back.
  earshot::EarshotDefaults defaults(path);
  earshot::RepeatFilter repeats(defaults);
  struct Step {
    Notification notification;
    bool printed;
  };
  // Both parts of the pair count separately. "AB" without object and "A" with object "B" would be
  // the same if the two texts were simply joined, and the second would be lost as a repeat.
  const Step steps[] = {
      {{"N", "A", "{'k': <1>}"}, true},
      {{"N", "A", "{'k': <2>}"}, false},  // another record, still the same notification
      {{"N", "B", std::nullopt}, true},
      {{"AB", std::nullopt, std::nullopt}, true},
      {{"A", "B", std::nullopt}, true},  // not the same pair as "AB" without object
      {{"A", "B", std::nullopt}, false},
  };
  for (const auto& step : steps)
    EXPECT_EQ(repeats.shouldPrint(step.notification), step.printed) << step.notification.name;

  writeDefault(path, "<false/>");
  // This pair was printed in the first step, so it passes now only because the filter read the new
  // file; the second call shows that the setting holds for further repeats.
  EXPECT_TRUE(repeats.shouldPrint({"N", "A", std::nullopt}));
  EXPECT_TRUE(repeats.shouldPrint({"N", "A", std::nullopt}));
  // An integer is accepted as a flag too: 1 means true, and the repeat is held back again.
  writeDefault(path, "<integer>1</integer>");
  EXPECT_FALSE(repeats.shouldPrint({"N", "A", std::nullopt}));
  writeDefault(path, "<string>no</string>");  // not a flag: the registered default stands
  EXPECT_FALSE(repeats.shouldPrint({"N", "A", std::nullopt}));
  std::filesystem::remove_all(folder);
}

TEST(EarshotRepeatFilter, ADefaultsFileNestedTooDeeplyIsNoFileAtAll) {
  const std::string folder = quillet::testing::makeTemporaryFolder();
  const std::string path = folder + "/quillet/org.quillet.Earshot.plist";
  std::string nested;
  for (int i = 0; i < 200'000; ++i) nested += "<array>";
  for (int i = 0; i < 200'000; ++i) nested += "</array>";
  // The value closes the real key with <false/> and adds a second key holding 200,000 arrays one
  // inside another.
  writeDefault(path, ("<false/><key>deep</key>" + nested).c_str());
  earshot::EarshotDefaults defaults(path);
  // The file itself says false. True can only be the registered default, so the whole file was
  // dropped and not just the deep key.
  EXPECT_TRUE(defaults.dontPrintSameNotification());
  std::filesystem::remove_all(folder);
}

TEST(EarshotNotification, NamesAndObjectsArePrintedOnOneLineWithoutControlCharacters) {
  struct Case {
    const char* text;
    const char* printed;
  };
  const Case cases[] = {
      {"com.example.Ping", "com.example.Ping"},
      {"a\n\n--\n\nname: org.forged.Entry", "a\\n\\n--\\n\\nname: org.forged.Entry"},
      {"\x1b]0;title\x07\x1b[2J", "\\x1b]0;title\\x07\\x1b[2J"},
      {"tab\tcr\rdel\x7f", "tab\\tcr\\rdel\\x7f"},
      {"\\n stays apart from a newline", "\\\\n stays apart from a newline"},
      {"csi \xc2\x9b" "2J", "csi \\u009b2J"},
      {"caf\xc3\xa9 \xc2\xa0 \xe2\x82\xac", "caf\xc3\xa9 \xc2\xa0 \xe2\x82\xac"},  // printable text is left alone
  };
  for (const auto& c : cases) {
    EXPECT_EQ(earshot::escapedText(c.text), c.printed) << c.text;
    const std::string entry = earshot::logEntry({c.text, c.text, std::nullopt});
    // The time line comes first and is skipped. The first line break followed by "name: " is the
    // real one, even in the forged case, because the breaks inside the name have been escaped.
    EXPECT_EQ(entry.substr(entry.find("\nname: ") + 1),
              std::string("name: ") + c.printed + "\nobject: " + c.printed + "\nuserInfo: (null)\n\n--\n\n");
  }
}

TEST(EarshotRepeatFilter, RemembersOnlyTheMostRecentPairsByCountAndBytes) {
  const std::string folder = quillet::testing::makeTemporaryFolder();
  earshot::EarshotDefaults defaults(folder + "/quillet/org.quillet.Earshot.plist");
  earshot::RepeatFilter repeats(defaults);
  using earshot::RepeatFilter;
  // Many distinct small ones: bounded by count; the oldest are forgotten and print again.
  EXPECT_TRUE(repeats.shouldPrint({"kept", std::nullopt, std::nullopt}));
  // 5000 pairs more than the filter remembers, so the earliest must have been dropped by the end,
  // "small" with "0" among them.
  for (size_t n = 0; n < RepeatFilter::kMaxRememberedPairs + 5000; ++n) {
    EXPECT_TRUE(repeats.shouldPrint({"small", std::to_string(n), std::nullopt}));
    if (n % 1000 == 0) {
      // Asking about a pair also renews it, so "kept" stays among the recent ones although it is
      // the oldest of all.
      EXPECT_FALSE(repeats.shouldPrint({"kept", std::nullopt, std::nullopt}));  // seen again: recent again
    }
  }
  EXPECT_EQ(repeats.rememberedPairs(), RepeatFilter::kMaxRememberedPairs);
  EXPECT_FALSE(repeats.shouldPrint({"kept", std::nullopt, std::nullopt}));
  // Forgotten, so it prints again, and by being asked about it is remembered once more.
  EXPECT_TRUE(repeats.shouldPrint({"small", "0", std::nullopt}));
  // The last pair of the loop, numbered from 0, is still remembered.
  EXPECT_FALSE(repeats.shouldPrint({"small", std::to_string(RepeatFilter::kMaxRememberedPairs + 4999), std::nullopt}));

  // 15,000 distinct broadcasts of 5 KB: bounded by bytes.
  for (int n = 0; n < 15000; ++n)
    EXPECT_TRUE(repeats.shouldPrint({std::to_string(n) + std::string(5000, 'n'), std::nullopt, std::nullopt}));
  EXPECT_LE(repeats.rememberedBytes(), RepeatFilter::kMaxRememberedBytes);
  // Each name has 5000 letters and up to five digits, so if a pair was dropped only when room was
  // needed, less than 5100 bytes of the bound can be left unused.
  EXPECT_GT(repeats.rememberedBytes(), RepeatFilter::kMaxRememberedBytes - 5100);
  EXPECT_FALSE(repeats.shouldPrint({"14999" + std::string(5000, 'n'), std::nullopt, std::nullopt}));
  // One pair over the whole bound is still remembered until the next one arrives.
  const std::string huge(RepeatFilter::kMaxRememberedBytes + 1, 'h');
  EXPECT_TRUE(repeats.shouldPrint({huge, std::nullopt, std::nullopt}));
  EXPECT_FALSE(repeats.shouldPrint({huge, std::nullopt, std::nullopt}));
  // The huge pair pushed out everything else but was not dropped itself, even though it breaks the
  // bound alone.
  EXPECT_EQ(repeats.rememberedPairs(), 1u);
  std::filesystem::remove_all(folder);
}

TEST(EarshotWindow, KeepsTheNewestEntriesByCountAndBytes) {
  struct Step {
    std::string entry;
    size_t removedCharacters;
    size_t entries;
  };
  // Small limits, three entries and 100 bytes, so that each can be reached in a few steps.
  earshot::RetainedEntries retained(3, 100);
  // append returns how many characters went out at the front. After the fourth step a, b and c
  // hold 60 bytes. Adding 50 of d makes four entries and 110 bytes; dropping a leaves 90. The 300
  // of e then push out 20, 20 and 50, which is 90, and adding f removes all 300 of e.
  const Step steps[] = {
      {"é1234567\n", 0, 1},                      // 9 characters, 10 bytes
      {std::string(20, 'a'), 0, 2},
      {std::string(20, 'b'), 0, 3},
      {std::string(20, 'c'), 9, 3},               // a fourth entry: the oldest goes, counted in characters
      {std::string(50, 'd'), 20, 3},              // 110 bytes: the oldest goes
      {std::string(300, 'e'), 90, 1},             // alone over the bound: kept, the rest goes
      {"f", 300, 1},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(retained.append(step.entry), step.removedCharacters) << step.entry.substr(0, 3);
    EXPECT_EQ(retained.entries(), step.entries) << step.entry.substr(0, 3);
  }

  // Twenty entries of 3 MB: the window holds what its bound allows, each entry cut short.
  earshot::RetainedEntries window(earshot::kMaxWindowEntries, earshot::kMaxWindowBytes);
  std::string huge = "name: N\nobject: (null)\nuserInfo: {'kk': <'";
  while (huge.size() < (size_t(3) << 20)) huge += "é";  // a cut may fall inside a character
  huge += "'>}\n\n--\n\n";
  for (int n = 0; n < 20; ++n) {
    const std::string shown = earshot::windowEntry(huge);
    // The 64 leaves room for the note that is put after the cut, which tells how many bytes were
    // left out.
    EXPECT_LE(shown.size(), earshot::kMaxWindowEntryBytes + 64);
    EXPECT_TRUE(shown.ends_with(" more bytes)\n\n--\n\n"));
    // Each é is two bytes, and a cut between them would leave invalid UTF-8, so the cut has to
    // move to a whole character.
    EXPECT_TRUE(g_utf8_validate(shown.data(), gssize(shown.size()), nullptr));
    window.append(shown);
  }
  // Entries added after the bound was reached pushed out older ones; the total is checked once at
  // the end.
  EXPECT_LE(window.bytes(), earshot::kMaxWindowBytes);
  // An entry below the limit is passed on as it is, without a note.
  EXPECT_EQ(earshot::windowEntry("name: N\n"), "name: N\n");
}

// Earshot's output with the time line of each entry taken out, after checking that it holds the
// time of day now (Earshot runs in UTC) to within a minute; "bad time line" where one does not.
std::string withoutArrivalTimes(std::string output) {
  // Milliseconds since midnight UTC: 1970 began at midnight, so the remainder by the length of a
  // day is the time of day.
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch()).count() % 86'400'000;
  for (size_t at = 0; (at = output.find("time: ", at)) != std::string::npos;) {
    // "time: " inside a line belongs to a name or a record, not to an entry's first line, so the
    // search moves on past it.
    if (at != 0 && output[at - 1] != '\n') {
      ++at;
      continue;
    }
    int hours = 0, minutes = 0, seconds = 0, milliseconds = 0, length = 0;
    // A time line such as "time: 20:05:09.123" has 18 characters and its line break, 19 in all.
    const std::string line = output.substr(at, 19);
    // Four numbers must be read, and %n, which does not count as one, must report all 19
    // characters. A field with too few digits gives a smaller length and is refused.
    if (std::sscanf(line.c_str(), "time: %2d:%2d:%2d.%3d\n%n", &hours, &minutes, &seconds, &milliseconds, &length) != 4 ||
        length != 19)
      return "bad time line: " + line;
    const int64_t shown = ((hours * 60 + minutes) * 60 + seconds) * 1000 + milliseconds;
    // Adding a day before taking the remainder keeps this right across midnight: shown
    // 23:59:59.900 and now 00:00:00.100 give 200, not a negative number.
    const int64_t behind = (now - shown + 86'400'000) % 86'400'000;
    // A time slightly ahead of now wraps round to almost a full day, so values close to either end
    // are accepted.
    if (behind > 60'000 && behind < 86'400'000 - 60'000) return "not the time now: " + line;
    // After erasing, at points to the entry's name line, and the search goes on from there.
    output.erase(at, 19);
  }
  return output;
}

// `earshot --stdout` on a bus and in a configuration folder of its own, and a client of that bus.
class EarshotOnItsBus : public ::testing::Test {
protected:
  void SetUp() override {
    if (!bus.running()) GTEST_SKIP() << "dbus-daemon is not installed";
    // The program gets its own bus, its own defaults folder and UTC as its zone;
    // withoutArrivalTimes compares with UTC and would fail in another one.
    earshot = std::make_unique<ChildProcess>(
        std::vector<std::string>{quillet::testing::earshotBinary(), "--stdout"},
        std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + bus.address(), "XDG_CONFIG_HOME=" + folder, "TZ=UTC0"});
    client = std::make_unique<BusClient>(bus.address());
    ASSERT_TRUE(client->connected());
    // Earshot watches from the moment it has become a monitor; until then signals pass unseen.
    bool ready = false;
    // Up to 100 posts with a wait of 0.1 seconds after each, about ten seconds in all. Signals
    // sent before the program listens are lost, so a single post could be waited for in vain.
    for (int i = 0; i < 100 && !ready; ++i) {
      client->post("Ready", "");
      ready = earshot->waitForOutput("name: Ready\n", 0.1);
    }
    ASSERT_TRUE(ready) << earshot->standardError();
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  // Declared first and so destroyed last: the program and the client go before the bus they are
  // connected to.
  PrivateSessionBus bus;
  const std::string folder = quillet::testing::makeTemporaryFolder();
  std::unique_ptr<ChildProcess> earshot;
  std::unique_ptr<BusClient> client;
};

TEST_F(EarshotOnItsBus, PrintsDeduplicatesAndHonoursTheDefaultSwitchedWhileItRuns) {
  // The Ready entry is already in the output, so comparisons start from here.
  size_t mark = earshot->output().size();
  client->post("com.example.Ping", "lamp",
              g_variant_new_parsed("{'PersistentID': <int64 255>, 'title': <'Blue'>}"));
  // Same name and object as the one before but another record, so it is held back and "Red" is
  // missing from the expected output.
  client->post("com.example.Ping", "lamp", g_variant_new_parsed("{'title': <'Red'>}"));
  // Also marks the end: signals of one connection arrive in the order they were sent, so once this
  // one is printed the repeat before it has been dealt with.
  client->emit("/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties", "PropertiesChanged",
              g_variant_new_parsed("('org.mpris.MediaPlayer2.Player', {'Volume': <0.5>}, @as [])"));
  ASSERT_TRUE(earshot->waitForOutput("PropertiesChanged", 20, mark));
  EXPECT_EQ(withoutArrivalTimes(earshot->output().substr(mark)),
            "name: com.example.Ping\nobject: lamp\nuserInfo: {'PersistentID': <int64 255>, 'title': <'Blue'>}\n\n--\n\n"
            "name: org.freedesktop.DBus.Properties.PropertiesChanged\nobject: /org/mpris/MediaPlayer2\n"
            "userInfo: {'arg0': <'org.mpris.MediaPlayer2.Player'>, 'Volume': <0.5>, 'arg2': <@as []>}\n\n--\n\n");

  // The program is already running and has used its default, so the next Ping shows whether it
  // notices the file.
  writeDefault(folder + "/quillet/org.quillet.Earshot.plist", "<false/>");
  mark = earshot->output().size();
  // The third Ping with this name and object; it is printed only if the filter now lets repeats
  // through.
  client->post("com.example.Ping", "lamp", g_variant_new_parsed("{'title': <'Green'>}"));
  ASSERT_TRUE(earshot->waitForOutput("Green", 20, mark)) << earshot->output().substr(mark);
}

TEST_F(EarshotOnItsBus, AHostileNameCannotForgeAnEntryOrReachTheTerminal) {
  const size_t mark = earshot->output().size();
  // The name holds terminal sequences and the text of a whole second entry, and the object a line
  // that looks like another object line.
  client->post("\x1b]0;owned\x07\x1b[2Jx\n\n--\n\nname: org.forged.Entry", "o\nobject: forged");
  client->post("After", "");
  ASSERT_TRUE(earshot->waitForOutput("name: After\n", 20, mark));
  // Exactly two entries, with the forged lines shown as text inside the first. The empty object of
  // "After" comes out as (null).
  EXPECT_EQ(withoutArrivalTimes(earshot->output().substr(mark)),
            "name: \\x1b]0;owned\\x07\\x1b[2Jx\\n\\n--\\n\\nname: org.forged.Entry\nobject: o\\nobject: forged\n"
            "userInfo: (null)\n\n--\n\n"
            "name: After\nobject: (null)\nuserInfo: (null)\n\n--\n\n");
}

TEST(EarshotProcess, RefusesUnknownArguments) {
  // The program must end by itself with status 2 instead of starting to listen.
  EXPECT_EQ(quillet::testing::runProgram({quillet::testing::earshotBinary(), "--verbose"}, {}), 2);
}

}  // namespace
