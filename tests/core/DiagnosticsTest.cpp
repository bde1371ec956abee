// The mistakes a new author makes, each said once with what to do about it, and nothing said
// when nobody listens.

#include <gtest/gtest.h>

#include <filesystem>

#include "core/HandlerCatalogue.h"
#include "core/SettingsInterpreter.h"
#include "events/HotKeys.h"
#include "support/TestApplet.h"

using namespace quillet;
using quillet::testing::TestApplet;

namespace {

// In Lua, f{...} is a call with a single table, so doBraces passes one parameter where
// doPositional passes three. That is why only the second of these spellings is accepted in the
// cases below.
const std::string kDiagnosticsScript = R"(
function doPositional() quillet.DictsetValue("prefs", "x", 1) end
function doBraces() quillet.DictsetValue{"prefs", "x", 1} end
function doRunHandlerWithText() quillet.runHandler("Refresh") end
function doReturn(record) return record end
)";

ScriptValue list(std::initializer_list<const char*> items) {
  ScriptList out;
  for (const char* i : items) out.emplace_back(i);
  return ScriptValue(std::move(out));
}

// Gives the shape the hotkeylist key takes, a list of records, here with a single record.
ScriptValue hotKey(const char* name, const char* keychar, std::initializer_list<const char*> modifiers) {
  return ScriptValue(ScriptList{ScriptValue(ScriptRecord{
      {"name", ScriptValue(name)}, {"keychar", ScriptValue(keychar)}, {"modifierkeylist", list(modifiers)}})});
}

struct DiagnosticsTest : ::testing::Test {
  TestApplet t{"Fixture.app", &kDiagnosticsScript};
  std::vector<Diagnostic> said;
  // Listening is opt-in: a test that does not call this has an applet whose diagnostics reach
  // nobody, which is what the second test needs.
  void listen() {
    t.app().diagnostics().addListener([this](const Diagnostic& d) { said.push_back(d); });
  }
  // Hands over a record with one key, as if a handler had returned it, so the value passes through
  // the same interpretation as real settings.
  void apply(const char* key, ScriptValue value) {
    t.app().settings().applySettingsValue(ScriptValue(ScriptRecord{{key, std::move(value)}}));
  }
};

}  // namespace

// All the cases run on one applet, and a mistake is said only once in its life. A new case must
// therefore cause a message that no earlier case has caused, or the count of one fails.
TEST_F(DiagnosticsTest, EachMistakeIsNamedWithItsKind) {
  listen();
  // The lambdas get the test as a parameter and capture nothing. Cases with an empty kind are the
  // counterparts that must stay silent: the text "2.5" reads as a number and passes, while "abc"
  // reads as 0 and is reported. Keys match in any case, so "IdleSec" is reported as "idlesec".
  // Entries in a message count from 1, so the record after "A" is entry 2.
  const struct Case {
    const char* what;
    std::function<void(DiagnosticsTest&)> make;
    const char* kind;     // "" when nothing must be said
    const char* message;  // a part of what is said
  } cases[] = {
      {"a misspelt key", [](auto& f) { f.apply("menubaritemtitel", ScriptValue("x")); }, "unknown-key",
       "did you mean \"menubaritemtitle\""},
      {"a key far from every key", [](auto& f) { f.apply("colour", ScriptValue("x")); }, "unknown-key",
       "unknown settings key \"colour\""},
      {"idlesec as words", [](auto& f) { f.apply("IdleSec", ScriptValue("abc")); }, "wrong-kind",
       "\"idlesec\" expects a number: the text \"abc\" reads as 0"},
      {"idlesec as number text", [](auto& f) { f.apply("idlesec", ScriptValue("2.5")); }, "", ""},
      {"a menu as one text", [](auto& f) { f.apply("menuitemlist", ScriptValue("A")); }, "wrong-kind",
       "\"menuitemlist\" expects a list of texts"},
      {"a menu with a record in it",
       [](auto& f) { f.apply("menuitemlist", ScriptValue(ScriptList{ScriptValue("A"), ScriptValue(ScriptRecord{})})); },
       "wrong-kind", "entry 2 is a record"},
      {"a folder that does not exist", [](auto& f) { f.apply("fseventfolderlist", list({"/no/such/folder"})); },
       "wrong-kind", "\"/no/such/folder\" is not a folder"},
      {"quit as the text true", [](auto& f) { f.apply("quit", ScriptValue("true")); }, "wrong-kind",
       "the text \"true\" reads as 0"},
      {"hot key with ctrl and alt", [](auto& f) { f.apply("hotkeylist", hotKey("A", "t", {"ctrl", "alt"})); }, "", ""},
      {"hot key with super alone", [](auto& f) { f.apply("hotkeylist", hotKey("B", "F5", {"super"})); }, "", ""},
      {"hot key on a capital letter", [](auto& f) { f.apply("hotkeylist", hotKey("C", "T", {"Meta"})); }, "", ""},
      {"hot key with no modifier known", [](auto& f) { f.apply("hotkeylist", hotKey("D", "t", {"hyper"})); },
       "hot-key", "hot key \"D\" refused: no modifier among \"hyper\""},
      {"hot key on no key", [](auto& f) { f.apply("hotkeylist", hotKey("E", "nosuchkey", {"ctrl"})); }, "hot-key",
       "\"nosuchkey\" is neither a key name nor a character"},
      {"hot key without a name",
       [](auto& f) {
         // Written out here because hotKey() puts a name into every record it makes.
         f.apply("hotkeylist", ScriptValue(ScriptList{ScriptValue(ScriptRecord{{"keychar", ScriptValue("t")}})}));
       },
       "hot-key", "no \"name\""},
      {"a handler the event needs is missing", [](auto& f) { f.t.app().callScriptHandler("doHotKeyA", {}); },
       "missing-handler", "no handler doHotKeyA"},
      {"a misspelt handler is missing", [](auto& f) { f.t.app().callScriptHandler("doIdel", {}); },
       "missing-handler", "did you mean doIdle?"},
      {"a command called with positional arguments",
       [](auto& f) { f.t.app().callScriptHandler("doPositional", {}); }, "command",
       "quillet.DictsetValue takes one parameter, here 3 were given"},
      {"a command called with braces", [](auto& f) { f.t.app().callScriptHandler("doBraces", {}); }, "", ""},
      {"a menu item image that is not there",
       [](auto& f) { f.apply("menuitemlist", list({"Open", "---image /no/such/image.png"})); }, "missing-image",
       "No image for a menu item from \"/no/such/image.png\""},
      {"a status item image that is not there", [](auto& f) { f.apply("menubaritemimage", ScriptValue("/no/such.png")); },
       "missing-image", "No image for the status item from \"/no/such.png\""},
      {"a record command given text",
       [](auto& f) { f.t.app().callScriptHandler("doRunHandlerWithText", {}); }, "command",
       "runHandler takes a record"},
  };
  for (const auto& c : cases) {
    said.clear();
    c.make(*this);
    if (*c.kind == '\0') {
      EXPECT_TRUE(said.empty()) << c.what << ": " << (said.empty() ? "" : said[0].message);
      continue;
    }
    // An ASSERT, since the lines below read said[0]; a failure here also ends the cases that
    // remain.
    ASSERT_EQ(said.size(), 1u) << c.what;
    EXPECT_EQ(said[0].kind, c.kind) << c.what;
    EXPECT_NE(said[0].message.find(c.message), std::string::npos) << c.what << ": " << said[0].message;
  }
  // Said once: the same record returned again (every idle tick, say) adds nothing.
  said.clear();
  // Both mistakes were already made in the cases above. Clearing said empties only the test's own
  // list, not the applet's memory of what it has said.
  apply("menubaritemtitel", ScriptValue("x"));
  t.app().callScriptHandler("doPositional", {});
  EXPECT_TRUE(said.empty());
  // The hot keys the aliases and the capital letter name are registered.
  std::vector<std::string> names;
  // The three names came in separate hotkeylist values, with refused ones after them, so a later
  // list neither removes the keys registered before it nor is undone by a refusal.
  for (const auto& h : t.app().component<HotKeys>().registeredHotKeys()) names.push_back(h.name);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "C"}));
}

TEST_F(DiagnosticsTest, NobodyListeningNothingIsSaid) {
  // Drops whatever the start may have logged, so that only lines from the calls below count.
  t.logLines.clear();
  apply("menubaritemtitel", ScriptValue("x"));
  apply("idlesec", ScriptValue("abc"));
  apply("hotkeylist", hotKey("D", "t", {"hyper"}));
  t.app().callScriptHandler("doPositional", {});
  // The mistakes above must not fall back to the log for want of a listener. The front() is
  // evaluated only when the check fails, and then there is a line to show.
  EXPECT_TRUE(t.logLines.empty()) << t.logLines.front();
}

TEST(HandlerCatalogueTest, NamesFallUnderTheirEntry) {
  TestApplet t;
  const HandlerCatalogue& catalogue = t.app().handlerCatalogue();
  // An entry with a part in angle brackets stands for any name that goes on after its fixed
  // beginning: "doHotKeyStamp" belongs to it, the bare "doHotKey" does not. Letter case is
  // ignored, as the first row shows.
  const struct {
    const char* name;
    const char* entry;  // "" for none
  } cases[] = {
      {"doselectmenuitem", "doSelectMenuItem"}, {"doHotKeyStamp", "doHotKey<name>"},
      {"doAfterSecTick", "doAfterSec<name>"},   {"doCommandResultLs", "doCommandResult<handler>"},
      {"doHotKey", ""},                          {"doSomethingElse", ""},
  };
  for (const auto& c : cases) {
    // entryFor gives null for a name without an entry, which is compared as the empty text.
    const HandlerEntry* entry = catalogue.entryFor(c.name);
    EXPECT_EQ(entry ? std::string(entry->name) : "", c.entry) << c.name;
  }
  // One letter is missing, near enough for a suggestion. The two names after it get none, so a
  // caller has to reckon with an empty answer.
  EXPECT_EQ(catalogue.nearestName("doSelectMenuItm"), "doSelectMenuItem");
  EXPECT_EQ(catalogue.nearestName("doRun"), std::nullopt);
  EXPECT_EQ(catalogue.nearestName("doWhatever"), std::nullopt);
}
