// The handler catalogue is what the runtime raises: every test here fails when the runtime calls a
// handler that no feature listed, and the catalogue answers for the names subscriptions make.

#include <gtest/gtest.h>

#include "core/CataloguedCalls.h"
#include "core/HandlerCatalogue.h"
#include "core/ScriptCaller.h"
#include "core/SettingsInterpreter.h"
#include "support/TestApplet.h"

using namespace quillet;
using quillet::testing::TestApplet;

namespace {

// Installed for the whole test program: applets built here and applet processes alike.
const bool kUncataloguedFails = [] {
  quillet::testing::reportUncataloguedHandler = [](std::string_view line) { ADD_FAILURE() << line; };
  return true;
}();

}  // namespace

TEST(HandlerCatalogueTest, AHandlerRaisedWithoutARowIsLoggedOnceAndStillCalled) {
  ASSERT_TRUE(kUncataloguedFails);
  TestApplet t;
  static std::vector<std::string> reported;
  reported.clear();
  auto* const failing = quillet::testing::reportUncataloguedHandler;
  quillet::testing::reportUncataloguedHandler = [](std::string_view line) { reported.emplace_back(line); };
  CataloguedCalls calls(t.app().scriptCaller(), t.app().handlerCatalogue(), t.app().log());
  calls.callScriptHandler("doSelectMenuItem", {ScriptValue("x"), ScriptValue::integer(1)});
  calls.callScriptHandler("doHotKeyStamp", {});
  calls.callEventHandler("menudidclose", {});
  calls.callScriptHandler("doAfterSec", {});  // a "doaftersec" record with handler ""
  EXPECT_TRUE(reported.empty()) << reported.front();
  calls.callScriptHandler("doSomethingNobodyRaises", {});
  calls.callScriptHandler("doSomethingNobodyRaises", {});
  calls.callEventHandler("nosuchevent", {});
  quillet::testing::reportUncataloguedHandler = failing;
  EXPECT_EQ(reported, (std::vector<std::string>{std::string(kUncataloguedHandlerLine) + "doSomethingNobodyRaises",
                                                 std::string(kUncataloguedHandlerLine) + "donosuchevent"}));
}

TEST(HandlerCatalogueTest, ABroadcastOrStoreKeyNamesItsHandlerOnlyOnceSubscribed) {
  TestApplet t;
  const HandlerCatalogue& catalogue = t.app().handlerCatalogue();
  const char* names[] = {"doorg.example.Ping", "doState:/Network/Global/IPv4"};
  for (const char* name : names) EXPECT_EQ(catalogue.entryRaising(name), nullptr) << name;
  ScriptRecord record;
  record.emplace(std::string("nsdistributednotificationlist"), ScriptValue(ScriptList{ScriptValue("org.example.Ping")}));
  record.emplace(std::string("scnotificationlist"), ScriptValue(ScriptList{ScriptValue("State:/Network/Global/IPv4")}));
  t.app().settings().applySettingsValue(ScriptValue(std::move(record)));
  for (const char* name : names) {
    const HandlerEntry* entry = catalogue.entryRaising(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(handlerNameStem(*entry), "do") << name;
  }
  // Subscriptions never make a fixed name's misspelling count.
  EXPECT_EQ(catalogue.entryRaising("doSelectMenuItm"), nullptr);
}
