/*
 * Renders small pieces of HTML and compares the styled runs that come out with a compact text
 * form. describeRuns flattens a StyledText into one string, so a table row needs only the markup
 * and the expected string, and a failing row prints its HTML. The rows cover the tags that are
 * understood, malformed markup, link resolution and very deep nesting.
 */
#include <gtest/gtest.h>

#include <string>

#include "model/HtmlText.h"

using namespace quillet;

namespace {

// A run written compactly: its text and the attributes that differ from plain text.
std::string describeRuns(const StyledText& text) {
  std::string out;
  for (const auto& run : text.runs) {
    if (!out.empty()) out += " | ";
    out += "\"" + run.text + "\"";
    const auto& s = run.style;
    // The order of these lines fixes the order in the expected strings: bold before italic, then
    // colour, size, baseline and link.
    if (s.bold) out += " b";
    if (s.italic) out += " i";
    if (s.underline) out += " u";
    if (s.strikethrough) out += " s";
    if (s.color) out += " " + *s.color;
    // Hundredths, rounded by adding a half before the cast, keep long decimal tails out of the
    // expected strings: 13.5 prints as 1350.
    if (s.size != kDefaultHtmlFontSize) out += " size=" + std::to_string(int(s.size * 100 + 0.5));
    if (s.baseline) out += " baseline=" + std::to_string(s.baseline);
    if (s.link) out += " link=" + *s.link;
  }
  return out;
}

}  // namespace

TEST(HtmlText, RendersTheMenuSubsetIntoRuns) {
  struct Case {
    const char* html;
    const char* runs;
  };
  // Neighbours that end up with the same style become one run, so <i>a</i><em>b</em> gives "ab".
  // Colours are normalised to six lower-case hex digits: #F00 becomes #ff0000, and the 300 in
  // rgb(0, 128, 300) is capped to ff. An unknown colour leaves the text without one.
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"<b>Bold</b> and <strong>strong</strong>", R"("Bold" b | " and " | "strong" b)"},
      {"<i>a</i><em>b</em><u>c</u><s>d</s>", R"("ab" i | "c" u | "d" s)"},
      {"<b>x<i>y</i></b>", R"("x" b | "y" b i)"},
      {"<font color=\"#F00\" size=\"5\">big red</font>", R"("big red" #ff0000 size=1800)"},
      {"<font size=+1>up</font><font size=-9>least</font>", R"("up" size=1350 | "least" size=750)"},
      {"<font color=navy>n</font><font color='rgb(0, 128, 300)'>r</font><font color=bogus>x</font>",
       R"("n" #000080 | "r" #0080ff | "x")"},
      {"<span style=\"font-weight: bold; COLOR : #00ff00\">g</span>", R"("g" #00ff00)"},
      {"a<br>b<br/>c", "\"a\nb\nc\""},
      {"<small>s</small><big>B</big>", R"("s" size=1000 | "B" size=1440)"},
      {"H<sub>2</sub>O x<sup>2</sup>", R"("H" | "2" size=1000 baseline=-1 | "O x" | "2" size=1000 baseline=1)"},
      {"  many   spaces \n and\tlines  ", R"("many spaces and lines")"},
      {"end <br>  start", "\"end\nstart\""},
      {"&lt;&amp;&gt; &#65;&#x42; &nbsp;&unknown; & alone", "\"<&> AB \xC2\xA0&unknown; & alone\""},
      {"<p>Unknown <blink>tags</blink> keep <x:y a=1>text</x:y></p>", R"("Unknown tags keep text")"},
      {"<style>b { color: red }</style><script>alert(1)</script>shown", R"("shown")"},
      {"<!-- hidden --><!DOCTYPE html>seen", R"("seen")"},
  };
  for (const auto& c : cases) EXPECT_EQ(describeRuns(renderHtml(c.html)), c.runs) << c.html;
}

TEST(HtmlText, MalformedMarkupStillGivesText) {
  struct Case {
    const char* html;
    const char* runs;
  };
  // A '<' that begins no complete tag stays as text, while an unclosed comment or script swallows
  // the rest. Invalid bytes become U+FFFD one by one, so \xff\xfe gives two.
  const Case cases[] = {
      {"<b>never closed", R"("never closed" b)"},
      {"</i>stray close", R"("stray close")"},
      {"<b><i>crossed</b>after</i>", R"("crossed" b i | "after")"},
      {"a < b and c<d", R"("a < b and c<d")"},
      {"<b unterminated", R"("<b unterminated")"},
      {"<font color=\"#f00>x", R"("<font color="#f00>x")"},
      {"<!-- never ends", ""},
      {"<script>never ends", ""},
      {"", ""},
      {"\xff\xfe<b>\xc3</b>", "\"\xEF\xBF\xBD\xEF\xBF\xBD\" | \"\xEF\xBF\xBD\" b"},
  };
  for (const auto& c : cases) EXPECT_EQ(describeRuns(renderHtml(c.html)), c.runs) << c.html;
}

TEST(HtmlText, LinksResolveAgainstTheBaseUrl) {
  // The ".." drops menu/ from the base path, which leaves /app/doc/page.html.
  EXPECT_EQ(describeRuns(renderHtml("<a href=\"../doc/page.html\">docs</a>", std::string("http://example.org/app/menu/"))),
            R"("docs" link=http://example.org/app/doc/page.html)");
  EXPECT_EQ(describeRuns(renderHtml("<a href=\"page.html\">docs</a>")), R"("docs" link=page.html)");
  EXPECT_EQ(describeRuns(renderHtml("<a href=\"https://other.org/\">x</a>", std::string("http://example.org/"))),
            R"("x" link=https://other.org/)");
}

TEST(HtmlText, KeepsThePlainText) {
  EXPECT_EQ(renderHtml("<b>Hello</b>, <i>world</i>").plain(), "Hello, world");
}

TEST(HtmlText, DeepNestingNeitherCrashesNorLosesText) {
  std::string html;
  // This opens 200,000 elements, enough to exhaust the stack if each level took a recursive call.
  // Repeated bold and italic still add up to one "b i".
  for (int i = 0; i < 100000; ++i) html += "<b><i>";
  html += "deep";
  auto text = renderHtml(html);
  EXPECT_EQ(describeRuns(text), R"("deep" b i)");
}
