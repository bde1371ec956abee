// The script's properties through its file: every value comes back equal in the next run, what
// cannot be stored is refused by name, and the file is written only when it would change.

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <filesystem>
#include <set>

#include "core/engine/ScriptEngine.h"
#include "library/FileIO.h"
#include "library/Text.h"
#include "support/TestApplet.h"

using namespace quillet;
namespace fs = std::filesystem;

namespace {

// The engine needs a host to send commands to. This one knows no command and gives no reply, so
// the tests run scripts without an applet.
struct NoHost : ScriptHost {
  std::optional<Descriptor> sendCommand(FourCharCode, FourCharCode, const std::optional<Descriptor>&) override {
    return std::nullopt;
  }
  std::optional<std::pair<FourCharCode, FourCharCode>> findCommand(std::string_view) override { return std::nullopt; }
};

// A script folder; each run loads main.scpt afresh.
struct ScriptFolder {
  // Members are initialised in the order they are declared: path needs dir and engine needs host.
  // Destruction runs the other way, so the host outlives the engine that was given it.
  std::string dir = quillet::testing::makeTemporaryFolder();
  std::string path = dir + "/main.scpt";
  NoHost host;
  std::unique_ptr<ScriptEngine> engine = makeLuaEngine(host, "Test");

  explicit ScriptFolder(const std::string& source) { writeFileAtomically(path, source); }
  ~ScriptFolder() { fs::remove_all(dir); }

  // The engine is shared but each call gives a new Script from the file as it is now, which is
  // what the tests mean by a restart. A failed load throws its message, so callers can use the
  // result without checking it.
  std::unique_ptr<Script> load() {
    LoadFailure failure;
    auto script = engine->load(path, &failure);
    if (!script) throw std::runtime_error(failure.message);
    return script;
  }
};

// Script errors become exceptions, so an empty result means that the handler returned nothing or
// that its reply has no value form. Names are lowercased here because the tests hand callHandler
// lower-case names throughout.
std::optional<ScriptValue> call(Script& script, std::string_view name) {
  auto outcome = script.callHandler(lowercased(name), std::nullopt);
  if (outcome.error) throw std::runtime_error(outcome.error->message.value_or("?"));
  return outcome.result ? descriptorToValue(*outcome.result) : std::nullopt;
}

// Replacing a file by renaming a new one over it changes the inode, so an equal number before and
// after a store shows that the file was not replaced. 0 stands for a file that cannot be examined.
ino_t inodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Equal values of equal kinds: integers stay integers, -0.0 stays negative, NaN equals NaN,
// table keys are compared by their contents.
const char* kSame = R"(
local function same(a, b)
  if type(a) ~= type(b) then return false end
  if type(a) == "number" then
    if a ~= a then return b ~= b end
    return math.type(a) == math.type(b) and a == b and (a ~= 0 or 1 / a == 1 / b)
  end
  if type(a) ~= "table" then return a == b end
  local n = 0
  for k, v in pairs(a) do
    n = n + 1
    if type(k) == "table" then
      local found = false
      for k2, v2 in pairs(b) do
        if type(k2) == "table" and same(k, k2) and same(v, v2) then found = true end
      end
      if not found then return false end
    elseif not same(v, rawget(b, k)) then
      return false
    end
  end
  for _ in pairs(b) do n = n - 1 end
  return n == 0
end
)";

// One row yields a line in doSet and a line in doCheck. The name is used as property.name and must
// be a Lua identifier. The value expression is evaluated once in each handler, so tables are
// compared by content with a second, newly built one.
struct Kind {
  const char* name;
  const char* value;            // a Lua expression
  // For what equal contents cannot show: in "shared" three places must hold the very same table,
  // and three equal copies would pass same() alone.
  const char* extra = "true";  // a further check on the stored value v
};

const Kind kKinds[] = {
    {"falseValue", "false"},
    {"trueValue", "true"},
    {"integer", "42"},
    {"largest", "math.maxinteger"},
    {"smallest", "math.mininteger"},
    {"real", "2.5"},
    {"wholeReal", "3.0"},
    {"negativeZero", "-0.0"},
    {"tiny", "5e-324"},
    {"infinity", "math.huge"},
    {"negativeInfinity", "-math.huge"},
    {"notANumber", "0/0"},
    {"text", "'héllo \"q\" \\\\ \\n'"},
    {"bytes", "'\\0\\255\\254 not utf-8 \\192'"},
    {"emptyText", "''"},
    {"sparse", "{[1] = 'a', [3] = 'c'}"},
    {"numberKeyed", "{[10] = 'ten'}"},
    {"mixed", "{1, 2, name = 'x'}"},
    {"realKeys", "{[1.5] = 'x', [-math.huge] = 'y'}"},
    {"booleanKeys", "{[true] = 'yes', [false] = 'no'}"},
    {"tableKeys", "{[{1, 2}] = 'pair'}"},
    {"nested", "{a = {b = {c = {d = {}}}}}"},
    {"emptyTable", "{}"},
    {"shared", "(function() local s = {'s'} return {s, s, k = s} end)()", "v[1] == v[2] and v[1] == v.k"},
    {"constant", "quillet.constant('abcd')"},
    {"constantKey", "{[quillet.constant('pnam')] = 'n'}"},
    {"missingValue", "missing"},
    {"nullValue", "null"},
};

// For the row "integer" this writes "property.integer = 42" into doSet, and into doCheck a test
// that adds the name to bad when the value differs. doCheck returns the failing names joined by
// spaces, so an empty text means that all rows passed.
std::string kindsScript() {
  std::string set = "function doSet()\n", check = "function doCheck()\n  local bad = {}\n";
  for (const auto& k : kKinds) {
    set += fmt::format("  property.{} = {}\n", k.name, k.value);
    check += fmt::format("  do local v = property.{} if not (same(v, {}) and ({})) then bad[#bad + 1] = '{}' end end\n",
                         k.name, k.value, k.extra, k.name);
  }
  // The script gives property.removed a default at each load and doSet takes it away. After a
  // restart it must still be nil, so the removal itself has to be stored.
  set += "  property.removed = nil\nend\n";
  check += "  if property.removed ~= nil then bad[#bad + 1] = 'removed' end\n  return table.concat(bad, ' ')\nend\n";
  // same is a local function, so its text has to come before doCheck, or the name would be looked
  // up as a global there.
  return std::string(kSame) + "property.removed = 'a default'\n" + set + check;
}

}  // namespace

TEST(PropertyStore, EveryKindComesBackEqualAfterARestart) {
  ScriptFolder folder(kindsScript());
  {
    // The block ends the first script's life before the second is loaded, so values can reach the
    // second through the file alone.
    auto first = folder.load();
    call(*first, "doSet");
    // Checked before the store too, so that a fault in the generated script is not mistaken for
    // one in storing.
    EXPECT_EQ(call(*first, "doCheck"), ScriptValue(""));
    const StoreOutcome stored = first->saveToFile(folder.path);
    EXPECT_TRUE(stored.stored && stored.written) << stored.failure;
    EXPECT_TRUE(stored.refused.empty());
  }
  auto second = folder.load();
  EXPECT_EQ(call(*second, "doCheck"), ScriptValue(""));
  // Nothing changed: the file is left as it is.
  const ino_t before = inodeOf(folder.path);
  const StoreOutcome again = second->saveToFile(folder.path);
  // The two flags differ here: stored says that the file holds the current properties, written
  // that it had to be changed for that.
  EXPECT_TRUE(again.stored);
  EXPECT_FALSE(again.written);
  EXPECT_EQ(inodeOf(folder.path), before);
}

TEST(PropertyStore, ValuesWithoutAStoredFormAreRefusedByNameAndTheRestIsStored) {
  // Each refused value fails for its own reason: a function, a stream, a table that contains
  // itself, and a coroutine four tables down, which makes the whole property unstorable.
  ScriptFolder folder(R"(
    function doSet()
      local cycle = {} cycle.self = cycle
      property.handler = print
      property.stream = io.stdout
      property.cycle = cycle
      property.deep = {{{{coroutine.create(print)}}}}
      property.kept = 7
    end
    function doKept() return {property.kept, property.handler == nil, property.cycle == nil} end
  )");
  {
    auto first = folder.load();
    call(*first, "doSet");
    const StoreOutcome stored = first->saveToFile(folder.path);
    EXPECT_TRUE(stored.stored);
    // A set makes the comparison independent of the order in which the refused properties are
    // reported.
    std::set<std::string> refused;
    for (const auto& [name, reason] : stored.refused) refused.insert(name);
    EXPECT_EQ(refused, (std::set<std::string>{"handler", "stream", "cycle", "deep"}));
  }
  auto second = folder.load();
  // The kept 7 shows that refused neighbours do not stop the store; the two nils show that nothing
  // half-stored comes back in their place.
  EXPECT_EQ(call(*second, "doKept"), ScriptValue(ScriptList{ScriptValue::integer(7), ScriptValue(true), ScriptValue(true)}));
}

TEST(PropertyStore, BlocksWrittenBeforeVersionsStillLoad) {
  // This block has no number in its header and holds one JSON object instead of a list of pairs.
  // Its 5 must win over the 0 that the script assigns while loading.
  ScriptFolder folder("property.count = 0\nfunction doGet() return {property.count, property.name, property.list} end\n"
                      "\n--[==[ quillet properties\n{\"count\":5,\"name\":\"x\",\"list\":[1,2]}\n]==]\n");
  auto script = folder.load();
  EXPECT_EQ(call(*script, "doGet"),
            ScriptValue(ScriptList{ScriptValue::integer(5), ScriptValue("x"),
                                   ScriptValue(ScriptList{ScriptValue::integer(1), ScriptValue::integer(2)})}));
}

// A hostile metatable on the globals, or on `property`, installed at different moments: every
// entry into the script still returns, and the properties are still stored.
TEST(PropertyStore, HostileMetatablesReachNoEntryPoint) {
  // With this in place, reading an undefined global or creating a new one raises an error, so an
  // engine that goes through the metatable when it looks up a handler would fail.
  const char* hostile = "setmetatable(_G, {__index = function() error('x') end, __newindex = function() error('y') end})\n";
  const char* hostileProperty =
      "setmetatable(property, {__index = function() error('x') end, __newindex = function() error('y') end, "
      "__pairs = function() error('z') end})\n";
  struct Case {
    const char* when;
    std::string source;
  };
  // The handlers are defined before any metatable is set; defining a global function afterwards
  // would itself run into __newindex.
  const std::string handlers =
      "function doChange() property.kept = 2 end\nfunction doHostile() " + std::string(hostile) + " end\n";
  const Case cases[] = {
      {"while loading", "property.kept = 1\n" + handlers + hostile},
      {"in a handler", "property.kept = 1\n" + handlers},
      {"on property", "property.kept = 1\n" + handlers + hostileProperty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    ScriptFolder folder(c.source);
    {
      auto script = folder.load();
      EXPECT_FALSE(script->callHandler("dochange", std::nullopt).error);
      // The outcome is deliberately not looked at: what matters is that the call returns and that
      // the ones after it still work.
      script->callHandler("dohostile", std::nullopt);
      // The look-up must report a missing handler by its own number and not pass on the error that
      // __index raises.
      EXPECT_EQ(script->callHandler("domissing", std::nullopt).error->number, kHandlerNotFoundNumber);
      EXPECT_FALSE(script->callHandler("dochange", std::nullopt).error);  // found ignoring case
      // "other" is new to the property table, so an ordinary assignment would call the __newindex
      // set in the third case.
      script->restoreProperties({{"\"other\"", "3"}});
      EXPECT_EQ(script->storedProperties().values.at("\"kept\""), "2");
      EXPECT_TRUE(script->saveToFile(folder.path).stored);
    }
    auto again = folder.load();
    // Loading runs "property.kept = 1" again, and in two of the cases the metatable code too; the
    // stored 2 must still come out on top.
    EXPECT_EQ(again->storedProperties().values.at("\"kept\""), "2");
  }
}

TEST(PropertyStore, ALinkedScriptIsWrittenThroughItsLink) {
  ScriptFolder folder("property.n = 0\nfunction doSet() property.n = 5 end\n");
  const std::string real = folder.dir + "/elsewhere";
  fs::create_directory(real);
  fs::rename(folder.path, real + "/main.scpt");
  // A relative link target is resolved from the folder that holds the link, so this leads to the
  // moved file.
  fs::create_symlink("elsewhere/main.scpt", folder.path);
  auto script = folder.load();
  call(*script, "doSet");
  EXPECT_TRUE(script->saveToFile(folder.path).written);
  // Renaming a new file over the link's own path would have replaced the link and left the real
  // script unchanged.
  EXPECT_TRUE(fs::is_symlink(folder.path));
  EXPECT_NE(readWholeFile(real + "/main.scpt").value_or("").find("\"n\",5"), std::string::npos);
  // The single entry is main.scpt itself: the write left no temporary file beside the real one.
  EXPECT_EQ(std::distance(fs::directory_iterator(real), fs::directory_iterator()), 1);
}

// Temporary files of killed writes go at the next start or write; one a live copy is writing,
// and files that only look alike, stay.
TEST(PropertyStore, StaleTemporaryFilesAreRemoved) {
  for (const bool atWrite : {false, true}) {
    SCOPED_TRACE(atWrite ? "at a write" : "at a start");
    ScriptFolder folder("property.n = 0\nfunction doSet() property.n = 1 end\n");
    // For the write case the script is loaded before the leftovers exist, so that only the store
    // can remove them; otherwise loading is put off until they are there.
    auto script = atWrite ? folder.load() : nullptr;
    // The first two names end in six characters like a temporary file, the third in seven, and the
    // fourth belongs to another script.
    for (const char* name : {"main.scpt.Ab12Cd", "main.scpt.HELD00", "main.scpt.toolong", "other.scpt.Ab12Cd"})
      writeFileAtomically(folder.dir + "/" + name, "left over");
    // An flock lock belongs to the open file description, not to the process, so this one also
    // holds against an attempt made from this same process.
    const int held = ::open((folder.dir + "/main.scpt.HELD00").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    if (atWrite) {
      // A property has to change first, since a store that finds nothing different writes nothing.
      call(*script, "doSet");
      EXPECT_TRUE(script->saveToFile(folder.path).written);
    } else {
      script = folder.load();
    }
    EXPECT_FALSE(fs::exists(folder.dir + "/main.scpt.Ab12Cd"));
    EXPECT_TRUE(fs::exists(folder.dir + "/main.scpt.HELD00"));
    EXPECT_TRUE(fs::exists(folder.dir + "/main.scpt.toolong"));
    EXPECT_TRUE(fs::exists(folder.dir + "/other.scpt.Ab12Cd"));
    ::close(held);
  }
}

TEST(PropertyStore, OnlyRegularFilesAreRead) {
  ScriptFolder folder("");
  // The constructor has already written an empty main.scpt, and mkfifo fails on a path that
  // exists.
  fs::remove(folder.path);
  ASSERT_EQ(::mkfifo(folder.path.c_str(), 0600), 0);
  std::string reason;
  // Opening a pipe for reading normally waits for a writer, and there is none here, so a reader
  // that simply opened it would hang the test.
  EXPECT_FALSE(readWholeFile(folder.path, kMaxReadSize, &reason));  // returns at once
  EXPECT_EQ(reason, "not a regular file");
  LoadFailure failure;
  EXPECT_FALSE(folder.engine->load(folder.path, &failure));
  EXPECT_NE(failure.message.find("not a regular file"), std::string::npos);
  fs::remove(folder.path);
  // The link leads to a device that gives zeros without end, so the check has to look at what the
  // link points to.
  fs::create_symlink("/dev/zero", folder.path);
  EXPECT_FALSE(folder.engine->load(folder.path, &failure));
  writeFileAtomically(folder.dir + "/big", std::string(100, 'x'));
  // The limit is inclusive: 100 bytes are refused at 99 and read at 100.
  EXPECT_FALSE(readWholeFile(folder.dir + "/big", 99, &reason));
  EXPECT_EQ(readWholeFile(folder.dir + "/big", 100).value_or("").size(), 100u);
}
