/*
 * Checks that script values written as an XML property list read back as equal values, and that
 * the reader copes with cut, damaged, too deep or partly unreadable documents. Most tests either
 * send a value through roundTrip or hand raw text to readPropertyListXml, which returns an
 * optional value and a complete flag. The two are judged apart: a document may be incomplete and
 * still give the entries that could be read. The truncation and damage tests share the
 * twenty-entry document from textDocument, whose entries can each be checked from their key alone.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <string>

#include "platform/PropertyList.h"
#include "commands/ValuePrinting.h"

using namespace quillet;

namespace {

// Expects a complete reading as well. When nothing was read it returns a marker text, so the
// caller's comparison fails with a readable message instead of opening an empty optional.
ScriptValue roundTrip(const ScriptValue& v) {
  PropertyListReading r = readPropertyListXml(propertyListXml(v));
  EXPECT_TRUE(r.complete);
  return r.value.value_or(ScriptValue("<nothing read>"));
}

// Spelling out the pair type lets the braces in the case tables mix text keys and FourCharCode
// keys.
ScriptRecord record(std::initializer_list<std::pair<const RecordKey, ScriptValue>> entries) { return ScriptRecord(entries); }

// Wraps from the inside out, without recursion: nested(0) is the text itself and nested(2) is a
// list holding a list holding "bottom".
ScriptValue nested(int depth) {
  ScriptValue v("bottom");
  for (int i = 0; i < depth; ++i) {
    ScriptList wrapper;
    wrapper.push_back(std::move(v));
    // v was moved from just above and gets its new value here, before the next round uses it.
    v = ScriptValue(std::move(wrapper));
  }
  return v;
}

// Entry i is "key" plus two digits, holding the list of i and "v", so key07 holds 7 and "v". Tests
// rely on key18 being the nineteenth entry written.
std::string textDocument() {
  ScriptRecord root;
  for (int i = 0; i < 20; ++i)
    root.emplace(fmt::format("key{:02}", i), ScriptValue(ScriptList{ScriptValue::integer(i), ScriptValue("v")}));
  return propertyListXml(ScriptValue(std::move(root)));
}

}  // namespace

TEST(PropertyList, EveryKindReadsBackAsTheSameValue) {
  struct Case {
    const char* what;
    ScriptValue value;
  };
  // Texts with a NUL are given an explicit length, since a plain literal would end at it. A
  // dictionary with a "$" key is also how tagged forms are written, so records that have such a
  // key themselves must not be taken for one. The last case is the deepest nesting here that must
  // come back unchanged.
  const Case cases[] = {
      {"plain text", ScriptValue("héllo <&> ]]>")},
      {"empty text", ScriptValue("")},
      {"text with a carriage return", ScriptValue("a\r\nb")},
      {"text with control characters and NUL", ScriptValue(std::string("a\x01\x00z", 4))},
      {"text that is not UTF-8", ScriptValue(std::string("\xff\xfe"))},
      {"integer", ScriptValue::integer(-5)},
      {"64-bit integers", ScriptValue(ScriptList{ScriptValue::integer(INT64_MIN, IntegerWidth::Bits64),
                                                 ScriptValue::integer(INT64_MAX, IntegerWidth::Bits64)})},
      {"real", ScriptValue::real(0.1)},
      {"huge and tiny reals", ScriptValue(ScriptList{ScriptValue::real(1.7e308), ScriptValue::real(4.9e-324)})},
      {"infinities", ScriptValue(ScriptList{ScriptValue::real(INFINITY), ScriptValue::real(-INFINITY)})},
      {"booleans", ScriptValue(ScriptList{ScriptValue(true), ScriptValue(false)})},
      {"null", ScriptValue::null()},
      {"missing value", ScriptValue::missing()},
      {"constant", ScriptValue::constant(FourCharCode("abcd"))},
      {"constant with odd bytes", ScriptValue::constant(FourCharCode(0x00FF0D0Au))},
      {"empty list and record", ScriptValue(ScriptList{ScriptValue(ScriptList{}), ScriptValue(ScriptRecord{})})},
      {"record with text keys", ScriptValue(record({{std::string("a"), ScriptValue::integer(1)},
                                                    {std::string("b c"), ScriptValue(ScriptList{ScriptValue("x")})}}))},
      {"record whose key is the tag", ScriptValue(record({{std::string("$"), ScriptValue("missing")}}))},
      {"record with keys XML cannot hold", ScriptValue(record({{std::string("a\rb"), ScriptValue::integer(1)},
                                                               {std::string("\x01"), ScriptValue::integer(2)}}))},
      {"record with code keys", ScriptValue(record({{FourCharCode("pnam"), ScriptValue("Finder")}}))},
      {"record mixing text and code keys", ScriptValue(record({{std::string("x"), ScriptValue::missing()},
                                                               {FourCharCode("msng"), ScriptValue::null()}}))},
      {"a tagged form as a text-keyed record",
       ScriptValue(record({{std::string("$"), ScriptValue("record")}, {std::string("entries"), ScriptValue(ScriptList{})}}))},
      {"deep nesting", nested(2 * kMaxValueDepth - 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(roundTrip(c.value), c.value);
  }
}

TEST(PropertyList, NanAndIntegerWidthsSurvive) {
  // NaN is not equal to itself, so it cannot stand in the table above and is checked by kind and
  // isnan.
  ScriptValue nan = roundTrip(ScriptValue::real(NAN));
  ASSERT_EQ(nan.kind(), ScriptValue::Kind::Real);
  EXPECT_TRUE(std::isnan(nan.realValue().value));
  // Widths come back as the width the value needs.
  EXPECT_EQ(roundTrip(ScriptValue::integer(7, IntegerWidth::Bits16)).integerValue().width, IntegerWidth::Bits32);
  // The cast comes before the shift because shifting a 32-bit int by 40 is undefined. The result
  // does not fit in 32 bits, so it stays Bits64, while the 7 above comes back as Bits32 although
  // it was given as Bits16.
  EXPECT_EQ(roundTrip(ScriptValue::integer(int64_t(1) << 40, IntegerWidth::Bits64)).integerValue().width,
            IntegerWidth::Bits64);
}

TEST(PropertyList, OpaqueValuesAndTooDeepValuesBecomeTheMissingValue) {
  struct Engine : OpaqueValue {
    FourCharCode engineType() const override { return FourCharCode("scpt"); }
  };
  ScriptValue v(ScriptList{ScriptValue(ScriptOpaque(std::make_shared<Engine>())), ScriptValue("after")});
  // Only the opaque item is replaced; its neighbour keeps its value and its position.
  EXPECT_EQ(roundTrip(v), ScriptValue(ScriptList{ScriptValue::missing(), ScriptValue("after")}));

  // Written values never nest deeper than the reader accepts.
  PropertyListReading deep = readPropertyListXml(propertyListXml(nested(5 * kMaxValueDepth)));
  ASSERT_TRUE(deep.value && deep.value->isList());
}

TEST(PropertyList, WrittenDocumentIsPlainXml) {
  const std::string xml = propertyListXml(ScriptValue(record({{std::string("k"), ScriptValue(std::string("a\x01", 2))}})));
  EXPECT_NE(xml.find("<plist version=\"1.0\">"), std::string::npos);
  // The cast matters where char is signed: bytes from 0x80 up would be negative and count as
  // control characters.
  for (char c : xml) EXPECT_FALSE(uint8_t(c) < 0x20 && c != '\n' && c != '\t') << int(c);
}

TEST(PropertyList, TruncatedDocumentsGiveWhatStandsBeforeTheCut) {
  const std::string xml = textDocument();
  size_t previous = 0;
  // Cuts at each byte, from the empty text to the whole document.
  for (size_t cut = 0; cut <= xml.size(); ++cut) {
    PropertyListReading r = readPropertyListXml(std::string_view(xml).substr(0, cut));
    // Only cuts that lose more than ten bytes must be reported as incomplete; closer to the end
    // the test makes no demand on the flag.
    if (cut < xml.size() - 10) {
      EXPECT_FALSE(r.complete) << cut;
    }
    // An early cut may leave nothing to read.
    if (!r.value) continue;
    ASSERT_TRUE(r.value->isRecord()) << cut;
    // Nothing read is invented, and what is read only grows as the cut moves on.
    size_t entries = r.value->record().size();
    EXPECT_GE(entries, previous) << cut;
    previous = entries;
    for (const auto& [key, value] : r.value->record()) {
      // Dropping "key" leaves the number, so key07 gives 7. The list is rebuilt from it, and an
      // entry read only in part would not match.
      const int i = std::stoi(std::get<std::string>(key).substr(3));
      EXPECT_EQ(value, ScriptValue(ScriptList{ScriptValue::integer(i), ScriptValue("v")})) << cut;
    }
  }
  // The last round read the whole document, so all twenty entries must be there.
  EXPECT_EQ(previous, 20u);
  // Cut in the middle of the nineteenth entry: the first eighteen are whole.
  const size_t middle = xml.find("<key>key18</key>") + 20;
  auto r = readPropertyListXml(std::string_view(xml).substr(0, middle));
  ASSERT_TRUE(r.value);
  EXPECT_EQ(r.value->record().size(), 18u);
}

TEST(PropertyList, DamagedDocumentsNeverFail) {
  const std::string good = textDocument();
  std::string overwritten = good;
  // Eight bytes replace eight, so the length stays the same. The explicit count is needed because
  // the text begins with a NUL.
  overwritten.replace(good.size() / 2, 8, "\x00<<&&>>\x01", 8);
  const std::string cases[] = {
      "",
      "not xml at all",
      "bplist00\x01\x02\x03",
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key></dict></plist>",
      "<plist version=\"1.0\"><dict><key>a</key><string>x</string><key>b</key><wat/></dict></plist>",
      "<plist version=\"1.0\"><array><integer>1</integer></dict></plist>",
      "<plist version=\"1.0\"><string>unterminated",
      "<plist version=\"1.0\"><dict></></dict></plist>",
      std::string(200'000, '<'),
      overwritten,
  };
  // Getting through the loop is half the test: no document may crash the reader or make it throw.
  for (const auto& doc : cases) {
    PropertyListReading r = readPropertyListXml(doc);
    EXPECT_FALSE(r.complete);
  }
  auto r = readPropertyListXml(overwritten);
  ASSERT_TRUE(r.value && r.value->isRecord());
  // The damage sits halfway through twenty entries, so about ten stand before it; 5 is a loose
  // lower bound.
  EXPECT_GE(r.value->record().size(), 5u);
}

TEST(PropertyList, NestingTenThousandDeepIsRefusedNotFollowed) {
  // The entry "ok" stands before the deep one, to show that refusing the nesting does not lose
  // what was already read.
  std::string doc = "<plist version=\"1.0\"><dict><key>ok</key><integer>1</integer><key>deep</key>";
  for (int i = 0; i < 10'000; ++i) doc += "<array>";
  // The arrays are closed again, so depth is the only thing wrong with the document.
  for (int i = 0; i < 10'000; ++i) doc += "</array>";
  doc += "</dict></plist>";
  PropertyListReading r = readPropertyListXml(doc);
  EXPECT_FALSE(r.complete);
  ASSERT_TRUE(r.value && r.value->isRecord());
  EXPECT_EQ(r.value->record().at(RecordKey(std::string("ok"))), ScriptValue::integer(1));
}

TEST(PropertyList, UnreadableEntriesAreLeftOutAndReported) {
  const char* doc =
      "<plist version=\"1.0\"><dict>"
      "<key>good</key><integer>1</integer>"
      "<key>date</key><date>2020-01-01T00:00:00Z</date>"
      "<key>badtag</key><dict><key>$</key><string>what</string></dict>"
      "<key>list</key><array><string>a</string><dict><key>$</key><string>constant</string></dict></array>"
      "</dict></plist>";
  PropertyListReading r = readPropertyListXml(doc);
  EXPECT_FALSE(r.complete);
  ASSERT_TRUE(r.value && r.value->isRecord());
  const auto& rec = r.value->record();
  // Of the four entries, the date and the dictionary with an unknown tag are dropped together with
  // their keys.
  EXPECT_EQ(rec.size(), 2u);
  EXPECT_EQ(rec.at(RecordKey(std::string("good"))), ScriptValue::integer(1));
  // A list keeps its positions: the unreadable item is the missing value.
  EXPECT_EQ(rec.at(RecordKey(std::string("list"))), ScriptValue(ScriptList{ScriptValue("a"), ScriptValue::missing()}));
}
