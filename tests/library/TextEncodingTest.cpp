/*
 * Checks the lookup of encoding names, percent encoding and decoding in several character sets,
 * and the escaping of HTML special characters. Percent escapes stand for the bytes of the chosen
 * encoding, so the same character has different escapes in UTF-8, Shift JIS or UTF-16. Text that
 * cannot be converted, or a name that is not known, gives an empty optional instead of partial
 * output.
 */
#include <gtest/gtest.h>

#include "library/TextEncoding.h"

using namespace quillet;

TEST(TextEncoding, EncodingNamesInAnyLetterCase) {
  // Case and some spelling variants are accepted, but the name is not trimmed: "utf-8 " with a
  // space at the end is unknown.
  const std::pair<const char*, uint32_t> cases[] = {
      {"utf8", 0x8000100},    {"UTF-8", 0x8000100},  {"Unicode", 0x100},   {"utf-16", 0x100},
      {"EUC_JP", 0x920},      {"eucjp", 0x920},      {"SJIS", 0xA01},      {"shift_jis", 0xA01},
      {"Shift-JIS", 0xA01},   {"jis", 0x622},        {"latin1", kInvalidEncodingNumber},
      {"", kInvalidEncodingNumber}, {"utf-8 ", kInvalidEncodingNumber},
  };
  for (auto [name, number] : cases) EXPECT_EQ(encodingNameToEncodingNumber(name), number) << name;
}

TEST(TextEncoding, PercentEncodingEscapesReservedAndUnsafeCharacters) {
  struct Case {
    std::string text;
    const char* encoding;
    std::optional<std::string> encoded;
  };
  // Unreserved ASCII stays as it is, even in UTF-16, where "aé" becomes a plain "a" followed by
  // the low and high bytes of "é". In JIS the bytes of a two-byte character are escaped even where
  // they equal ASCII letters: 46 is also "F", but here it is half of "日".
  const Case cases[] = {
      {"a b&c/d", "utf-8", "a%20b%26c%2Fd"},
      {";,/?:@&=+$#", "utf-8", "%3B%2C%2F%3F%3A%40%26%3D%2B%24%23"},
      {"AZaz09-_.!~*'()", "utf-8", "AZaz09-_.!~*'()"},
      {"\"<>%{}|\\^`[]", "utf-8", "%22%3C%3E%25%7B%7D%7C%5C%5E%60%5B%5D"},
      {"é", "utf-8", "%C3%A9"},
      {"\xF0\x9F\x98\x80", "utf-8", "%F0%9F%98%80"},
      {"日本", "sjis", "%93%FA%96%7B"},
      {"ソ", "shift_jis", "%83%5C"},  // a second byte in the ASCII range is escaped too
      {"日本", "euc-jp", "%C6%FC%CB%DC"},
      {"日本", "jis", "%46%7C%4B%5C"},
      {"a 日", "jis", std::nullopt},  // a space is not in JIS X 0208
      {"aé", "utf-16", "a%E9%00"},
      {"😀", "sjis", std::nullopt},   // not in the encoding
      {"abc", "latin1", std::nullopt},
      {"a\xFF", "utf-8", "a%EF%BF%BD"},  // ill-formed UTF-8 is U+FFFD
  };
  for (const auto& c : cases)
    EXPECT_EQ(encodeURIComponentWithEncodingName(c.text, c.encoding), c.encoded) << c.text << " " << c.encoding;
  EXPECT_EQ(encodeURIComponent("a b"), "a%20b");
}

TEST(TextEncoding, PercentDecodingTurnsPlusIntoSpaceAndRefusesBadEscapes) {
  struct Case {
    std::string text;
    const char* encoding;
    std::optional<std::string> decoded;
  };
  // Only a literal plus becomes a space, so "%2B" stays a plus. In UTF-16 the bare "a" stands for
  // a whole unit, while "%E9%00" supplies the two bytes of one. Bytes that end inside a character,
  // such as "%E3", are refused, whereas encoding replaces ill-formed input with U+FFFD.
  const Case cases[] = {
      {"a+b%20c", "utf-8", "a b c"},
      {"%2B", "utf-8", "+"},
      {"%C3%A9t%C3%A9", "utf-8", "été"},
      {"%E3", "utf-8", std::nullopt},
      {"%zz", "utf-8", std::nullopt},
      {"100%", "utf-8", std::nullopt},
      {"%4", "utf-8", std::nullopt},
      {"plain", "utf-8", "plain"},
      {"", "utf-8", ""},
      {"%93%FA%96%7B", "sjis", "日本"},
      {"%46%7C%4B%5C", "jis", "日本"},
      {"%C6%FC", "EUC-JP", "日"},
      {"a%E9%00", "utf-16", "aé"},
      {"%E9", "utf-16", std::nullopt},  // half a unit
      {"%41", "latin1", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decodeURIComponentWithEncodingName(c.text, c.encoding), c.decoded) << c.text << " " << c.encoding;
  EXPECT_EQ(decodeURIComponent("%E6%97%A5+x"), "日 x");
  // Unlike the two decoders above, this one leaves a plus alone.
  EXPECT_EQ(stringByRemovingPercentEncoding("a+b%2B"), "a+b+");
}

TEST(TextEncoding, EncodingRoundTripsEveryCharacter) {
  // Mixes reserved characters, a percent sign, control characters and an emoji that needs two
  // UTF-16 units. Shift JIS could not hold the emoji, so the loop keeps to the Unicode encodings.
  const std::string text = "Grüße, 日本語 & \"quotes\" / 100% 😀\n\t";
  for (const char* encoding : {"utf-8", "utf-16"}) {
    auto encoded = encodeURIComponentWithEncodingName(text, encoding);
    ASSERT_TRUE(encoded) << encoding;
    EXPECT_EQ(decodeURIComponentWithEncodingName(*encoded, encoding), text) << encoding;
  }
}

TEST(TextEncoding, HtmlEscapesDecodeOneLevelOnly) {
  EXPECT_EQ(htmlSpecialchars("a<b & \"c\" 'd'>"), "a&lt;b &amp; &quot;c&quot; &#039;d&#039;&gt;");
  EXPECT_EQ(decodeHtmlSpecialchars("a&lt;b &amp; &quot;c&quot; &#039;d&#039;&gt;"), "a<b & \"c\" 'd'>");
  // The "&" produced by decoding must not be read again, or this would end up as "<".
  EXPECT_EQ(decodeHtmlSpecialchars("&amp;lt;"), "&lt;");
  EXPECT_EQ(htmlSpecialchars("&lt;"), "&amp;lt;");
  // Other named entities, other numeric forms and upper-case names pass through untouched.
  EXPECT_EQ(decodeHtmlSpecialchars("&nbsp;&#60;&AMP;"), "&nbsp;&#60;&AMP;");
}
