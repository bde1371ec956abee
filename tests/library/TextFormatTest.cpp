/*
 * Checks word capitalization and the formatting of one number with a printf-style format supplied
 * as text. Such a format is refused with an empty optional when its conversion does not suit the
 * value, so a mismatched argument is never read. Real numbers are formatted under a German locale,
 * where one is installed, to show that the decimal point stays a point.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "library/TextFormat.h"

using namespace quillet;

TEST(TextFormat, CapitalizesWordsBetweenWhiteSpace) {
  // Only white space starts a new word, so "o'neil" and "jean-luc" get one capital each, and the
  // other letters are lowered. "ß" becomes "Ss", which makes the word longer.
  const std::pair<const char*, const char*> cases[] = {
      {"hello WORLD", "Hello World"},
      {"  two\tspaces\nand lines ", "  Two\tSpaces\nAnd Lines "},
      {"o'neil jean-luc", "O'neil Jean-luc"},
      {"éCOLE ßig", "École Ssig"},
      {"123abc", "123abc"},
      {"", ""},
  };
  for (auto [text, capitalized] : cases) EXPECT_EQ(capitalizedString(text), capitalized) << text;
}

TEST(TextFormat, IntegerFormatsTakeExactlyOneIntegerConversion) {
  // "%%" does not count as a conversion, and a format with none at all is accepted. Stars and
  // numbered arguments are refused because they would read other arguments, and so is a width of
  // 10001. Character 233 is a lone byte that is not valid UTF-8, so U+FFFD comes out.
  const std::tuple<const char*, int32_t, std::optional<std::string>> cases[] = {
      {"%05d", 42, "00042"},
      {"%05d", 7, "00007"},
      {"[%-4d|%+d]", 5, std::nullopt},  // two conversions
      {"[%-4d]", -5, "[-5  ]"},
      {"%x %%", 255, "ff %"},
      {"%X", -1, "FFFFFFFF"},
      {"%ld items", 3, "3 items"},
      {"%'d", 1234567, "1234567"},
      {"no conversion", 1, "no conversion"},
      {"100%%", 1, "100%"},
      {"%s", 1, std::nullopt},
      {"%n", 1, std::nullopt},
      {"%@", 1, std::nullopt},
      {"%f", 1, std::nullopt},
      {"%*d", 1, std::nullopt},
      {"%1$d", 1, std::nullopt},
      {"%", 1, std::nullopt},
      {"%10001d", 1, std::nullopt},
      {"%.99999999999d", 1, std::nullopt},
      {"%c", 65, "A"},
      {"%c", 233, "\xEF\xBF\xBD"},
  };
  for (const auto& [format, value, result] : cases) EXPECT_EQ(stringWithIntegerFormat(format, value), result) << format;
}

TEST(TextFormat, RealFormatsUseAPointWhateverTheLocale) {
  const std::tuple<const char*, double, std::optional<std::string>> cases[] = {
      {"%.2f", 2.5, "2.50"},
      {"%e", 1500, "1.500000e+03"},
      {"%g%%", 0.5, "0.5%"},
      {"%d", 1, std::nullopt},
      {"%.2f %.2f", 1, std::nullopt},
  };
  // Copied into a string because a later setlocale call may overwrite the text it returned.
  const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
  // On failure setlocale returns null and changes nothing, so the cases still run in the locale
  // already set.
  const bool german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  for (const auto& [format, value, result] : cases) EXPECT_EQ(stringWithRealFormat(format, value), result) << format;
  // The locale belongs to the whole process, so it is put back for the tests that follow.
  std::setlocale(LC_NUMERIC, previous.c_str());
  if (!german) GTEST_LOG_(INFO) << "no de_DE locale here: the decimal point was checked in the C locale only";
}
