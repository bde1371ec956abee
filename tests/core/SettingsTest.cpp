#include <gtest/gtest.h>

#include "core/Lifecycle.h"
#include "core/ScriptCaller.h"
#include "core/SettingsInterpreter.h"
#include "support/TestApplet.h"

using namespace quillet;
using quillet::testing::TestApplet;

namespace {
void apply(TestApplet& t, ScriptRecord record) { t.app().settings().applySettingsValue(ScriptValue(std::move(record))); }
}  // namespace

TEST(Settings, LiveRowsInTheirOrder) {
  std::vector<std::string_view> live;
  for (const auto& row : SettingsInterpreter::rows())
    if (row.apply) live.push_back(row.key);
  EXPECT_EQ(live, (std::vector<std::string_view>{"savedict", "notificationpriority", "debuglog", "replacestring", "replacetext",
                                                 "quitaftersec", "terminatecommand", "didfinishloadforframedelay", "result",
                                                 "webviewnavigationaction", "logapplescripterror", "handlertimelimitsec", "fseventfolderlist", "quit", "init",
                                                 "sendactionon", "autoaddquitmenuitem",
                                                 "autoaddlaunchautomaticallyonloginmenuitem",
                                                 "autoaddlaunchonloginmenuitem", "autoaddquitmenuitemmenutype",
                                                 "autoaddlaunchautomaticallyonloginmenuitemmenutype",
                                                 "autoaddlaunchonloginmenuitemmenutype", "autoaddversionmenuitem",
                                                 "autoaddversionmenuitemmenutype", "menubaritemimagemaxwidth",
                                                 "menubaritemimagemaxheight", "menubaritemalternateimagemaxwidth",
                                                 "menubaritemalternateimagemaxheight", "removemenubaritem",
                                                 "menubaritelength", "menubaritemtitle", "menubaritemhtmltitle",
                                                 "menubaritemtooltip", "menubaritemimage",
                                                 "menubaritemalternateimage", "menuitemlist", "popupmenuitemlist",
                                                 "contextmenuitemlist", "idlesec", "doaftersec", "command", "eventlist", "hotkeylist", "removehotkeynamelist"}));
  EXPECT_EQ(SettingsInterpreter::rows().size(), 53u);
}

TEST(Settings, FieldRows) {
  TestApplet t;
  auto& s = t.app().settings();
  apply(t, {{"ReplaceString", ScriptValue("a")}, {"replaceText", ScriptValue("b")}});
  EXPECT_EQ(s.serviceReplaceString, ScriptValue("b"));
  apply(t, {{"notificationpriority", ScriptValue("growl")}});
  EXPECT_FALSE(s.isPostFirstGrowl);
  apply(t, {{"notificationpriority", ScriptValue("Growl")}});
  EXPECT_TRUE(s.isPostFirstGrowl);
  apply(t, {{"DebugLog", ScriptValue("true")}});  // text "true" reads as 0
  EXPECT_FALSE(t.app().isDebugLog);
  apply(t, {{"debuglog", ScriptValue::integer(256)}});  // any non-zero integer is true
  EXPECT_TRUE(t.app().isDebugLog);
  apply(t, {{"didfinishloadforframedelay", ScriptValue("1.5")}});
  EXPECT_FLOAT_EQ(t.app().lifecycle().didFinishLoadForFrameDelay, 1.5f);
  apply(t, {{"webviewnavigationaction", ScriptValue(ScriptRecord{{"URL", ScriptValue("https://x/")}, {"action", ScriptValue::integer(1)}})}});
  EXPECT_EQ(s.navigationActionResultDic.at("https://x/"), ScriptValue::integer(1));
  apply(t, {{"webviewnavigationaction", ScriptValue(ScriptRecord{{"url", ScriptValue("https://y/")}})}});
  EXPECT_FALSE(s.navigationActionResultDic.contains("https://y/"));
  apply(t, {{"logapplescripterror", ScriptValue::integer(0)}});
  EXPECT_EQ(t.app().scriptCaller().isLogAppleScriptError, 0);
}

TEST(Settings, QuitReadsItsFlagAsAnInteger) {
  TestApplet t;
  apply(t, {{"quit", ScriptValue("true")}});
  EXPECT_EQ(t.app().lifecycle().phase(), Phase::Created);
  bool terminated = false;
  t.app().lifecycle().onTerminate = [&] { terminated = true; };
  apply(t, {{"quit", ScriptValue(true)}});
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_TRUE(terminated);
}

TEST(Settings, RecordsThatFailToConvertChangeNothing) {
  TestApplet t;
  t.app().settings().handlerResult = ScriptValue("kept");
  Descriptor unreadable{FourCharCode("alis"), int64_t(1)};
  t.app().handleAppleScriptResult(Descriptor::record({{std::string("result"), unreadable}}));
  EXPECT_EQ(t.app().settings().handlerResult, ScriptValue("kept"));
  t.app().handleAppleScriptResult(std::nullopt);
  EXPECT_EQ(t.app().settings().handlerResult, ScriptValue("kept"));
}
