// Sounds played by name into a null audio sink.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "app/HollyhockAppDelegate.h"
#include "banners/Sounds.h"
#include "support/HandlerCalls.h"
#include "support/TestApplet.h"

using namespace quillet;
using quillet::testing::TestApplet;

namespace {

bool themeInstalled() { return std::filesystem::exists("/usr/share/sounds/freedesktop/stereo/bell.oga"); }

struct SoundsTest : ::testing::Test {
  // Members are constructed before SetUp runs, so the applet already exists when the sink is
  // chosen. Code that read the variable while the applet was being made would miss it.
  void SetUp() override {
    setenv("QUILLET_AUDIO_SINK", "fakesink", 1);
    // Skipping here leaves out the test body, but TearDown still runs and removes the variable set
    // above.
    if (!themeInstalled()) GTEST_SKIP() << "sound-theme-freedesktop is not installed";
  }
  void TearDown() override { unsetenv("QUILLET_AUDIO_SINK"); }
  TestApplet t;
  Sounds& sounds() { return t.app().component<Sounds>(); }
  bool play(ScriptRecord record) { return sounds().playSound(record); }
};

}  // namespace

TEST_F(SoundsTest, NamesArePathsThemeSoundsOrResources) {
  // The file is named Ping so that it can't be mistaken for the theme's bell: a match for "Ping"
  // has to come from the bundle's resources.
  std::filesystem::copy_file("/usr/share/sounds/freedesktop/stereo/bell.oga", t.bundlePath() + "/Contents/Resources/Ping.oga");
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"bell", "/usr/share/sounds/freedesktop/stereo/bell.oga"},
      {"/usr/share/sounds/freedesktop/stereo/bell.oga", "/usr/share/sounds/freedesktop/stereo/bell.oga"},
      {"Ping", t.bundlePath() + "/Contents/Resources/Ping.oga"},
      {"Ping.oga", t.bundlePath() + "/Contents/Resources/Ping.oga"},
      {"/nonexistent/bell.oga", std::nullopt},
      {"stereo/bell", std::nullopt},
      {"..", std::nullopt},
      {"NoSuchSound", std::nullopt},
  };
  // A name with a slash has to be an absolute path to an existing file. "stereo/bell" gives
  // nothing although the theme has that very file below its folder, and ".." doesn't lead out of
  // the folders searched.
  for (const auto& [name, file] : cases) EXPECT_EQ(sounds().soundFile(name), file) << name;
}

TEST_F(SoundsTest, AnUnknownSoundIsFalseAndKeepsNothing) {
  EXPECT_FALSE(play({{"sound", ScriptValue("NoSuchSound")}}));
  EXPECT_FALSE(play({{"sound", ScriptValue("")}}));
  // A record without a sound key fails like an unknown name, and none of the three calls may leave
  // an entry behind.
  EXPECT_FALSE(play({{"volume", ScriptValue(ScriptInteger{1})}}));
  EXPECT_TRUE(sounds().nameToSoundDicDic().empty());
}

TEST_F(SoundsTest, CommandsPlayPauseResumeAndStop) {
  ASSERT_TRUE(play({{"Sound", ScriptValue("bell")}, {"loops", ScriptValue(ScriptInteger{1})}}));
  const auto& entry = sounds().nameToSoundDicDic().at("bell");
  EXPECT_TRUE(entry.sound->isPlaying());
  // pauseresume alternates; the words ignore case.
  const std::pair<const char*, bool> steps[] = {
      {"PauseResume", false}, {"pauseresume", true}, {"pause", false}, {"play", true},
      {"stop", false},        {"resume", true},      {"nonsense", true},
  };
  for (const auto& [command, playing] : steps) {
    // The result says that the sound was found, not that it plays: it is true for "pause" and
    // "stop" as well.
    ASSERT_TRUE(play({{"sound", ScriptValue("bell")}, {"command", ScriptValue(command)}}));
    EXPECT_EQ(sounds().nameToSoundDicDic().at("bell").sound->isPlaying(), playing) << command;
  }
  // The entry holds the latest record only; the sound object stays the same.
  const auto sound = sounds().nameToSoundDicDic().at("bell").sound;
  // A stop key does the work of a command here, with no command key in the record.
  ASSERT_TRUE(play({{"sound", ScriptValue("bell")}, {"stop", ScriptValue(ScriptInteger{1})}}));
  EXPECT_EQ(sounds().nameToSoundDicDic().at("bell").sound, sound);
  EXPECT_FALSE(sound->isPlaying());
  EXPECT_EQ(sounds().nameToSoundDicDic().at("bell").record.count("loops"), 0u);
}

TEST_F(SoundsTest, ReleasedWhenItFinishesOnlyIfAsked) {
  ASSERT_TRUE(play({{"sound", ScriptValue("bell")}, {"currenttime", ScriptValue(ScriptReal{0.5})}}));
  ASSERT_TRUE(play({{"sound", ScriptValue("dialog-information")}, {"release", ScriptValue(ScriptInteger{1})},
                    {"currenttime", ScriptValue(ScriptReal{0.2})}}));
  ASSERT_TRUE(quillet::testing::spinMainLoopUntil(
      [&] { return !sounds().nameToSoundDicDic().contains("dialog-information"); }, 15));
  // The bell was played without release, so the wait is for its sound to stop, not for its entry
  // to go. The entry must still be there afterwards, while that of dialog-information has been
  // dropped.
  ASSERT_TRUE(quillet::testing::spinMainLoopUntil([&] { return !sounds().nameToSoundDicDic().at("bell").sound->isPlaying(); }, 15));
  EXPECT_TRUE(sounds().nameToSoundDicDic().contains("bell"));
}
