/*
 * Feeds small RTF strings and the two bundled files to the reader, and checks the UTF-8 text, the
 * split into styled runs and the refusals. Damage inside a document is read around or becomes
 * U+FFFD, while a missing header or excessive nesting yields no value at all.
 */
#include "uninstaller/core/rtf_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/common/test_support.h"

namespace {

using uninstaller::parse_rtf;
using uninstaller::TextStyle;

// Turns a refusal into a text that no case expects, so it shows up as a plain mismatch rather than
// a dereferenced empty optional.
std::string plain(const std::string& rtf) {
  const auto text = parse_rtf(rtf);
  return text ? text->plainText() : "<not RTF>";
}

TEST(RtfReader, ReadsTextAndSkipsDestinations) {
  struct Case {
    const char* name;
    std::string rtf;
    std::string text;
  };
  const Case cases[] = {
      {"paragraphs and tabs", R"({\rtf1 one\par two\line three\tab four})", "one\ntwo\nthree\tfour"},
      {"delimiting space belongs to the word", R"({\rtf1\b  bold})", " bold"},
      {"raw line breaks are not text", "{\\rtf1 a\r\nb}", "ab"},
      {"escaped symbols", R"({\rtf1 \{x\} \\ a\~b})", "{x} \\ a\xC2\xA0" "b"},
      {"font and colour tables", R"({\rtf1{\fonttbl{\f0 Helvetica;}}{\colortbl;\red0;}Hi})", "Hi"},
      {"starred destinations", R"({\rtf1{\*\generator Writer;}{\*\unknown x}Yes})", "Yes"},
      {"Windows-1252 bytes", R"({\rtf1 caf\'e9 \'80 \'93q\'94})", "caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D"},
      {"unicode with fallback", R"({\rtf1 \u8364?x})", "\xE2\x82\xAC" "x"},
      {"negative unicode", R"({\rtf1 \u-4?})", "\xEF\xBF\xBC"},
      {"two-character fallback", R"({\rtf1\uc2 \u233\'65\'27!})", "\xC3\xA9!"},
      {"surrogate pair", R"({\rtf1 \u-10179?\u-8704?})", "\xF0\x9F\x98\x80"},
      {"lone surrogate", R"({\rtf1 \u-10179?x})", "\xEF\xBF\xBDx"},
      {"bad hex digits", R"({\rtf1 a\'zz})", "a\xEF\xBF\xBD"},
      {"truncated hex at the end", "{\\rtf1 a\\'", "a"},
      {"control word at the end", "{\\rtf1 a\\", "a"},
      {"unbalanced closing groups", R"({\rtf1 a}}}b)", "ab"},
      {"huge parameter", R"({\rtf1\fs99999999999999999999 x})", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(plain(c.rtf), c.text) << c.name;
}

TEST(RtfReader, KeepsStylesPerRun) {
  // The style values are bold, italic, underline and size in half-points, so \fs28 is 14 points.
  // The line break from \par comes before \b0 and so stays in the bold run; \plain resets the size
  // too.
  const auto text = parse_rtf(R"({\rtf1\fs28\b Title\par\b0\fs20 a {\i b} \ul c\ulnone d\plain e})");
  ASSERT_TRUE(text);
  const std::vector<std::pair<std::string, TextStyle>> expected = {
      {"Title\n", {true, false, false, 28}}, {"a ", {false, false, false, 20}},
      {"b", {false, true, false, 20}},       {" ", {false, false, false, 20}},  // the group's style ends with it
      {"c", {false, false, true, 20}},       {"d", {false, false, false, 20}},
      {"e", {}},
  };
  // Stops here on a mismatch, since the loop indexes runs by the expected count.
  ASSERT_EQ(text->runs.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(text->runs[i].text, expected[i].first) << i;
    EXPECT_EQ(text->runs[i].style, expected[i].second) << i;
  }
}

TEST(RtfReader, RejectsWhatIsNotRtfOrNestsWithoutEnd) {
  EXPECT_FALSE(parse_rtf(""));
  EXPECT_FALSE(parse_rtf("plain text"));
  // The depth is what is refused: the truncated cases above also leave a group open and are still
  // read.
  EXPECT_FALSE(parse_rtf("{\\rtf1" + std::string(100000, '{') + "x"));
  EXPECT_TRUE(parse_rtf("{\\rtf1" + std::string(200, '{') + "x" + std::string(200, '}') + "}"));
}

TEST(RtfReader, ReadsTheBundledTexts) {
  for (const char* name : {"Screen1Text.rtf", "Screen3Text.rtf"}) {
    const auto text = uninstaller::read_rtf_file(test::source_path("uninstaller/Resources/") + name);
    ASSERT_TRUE(text) << name;
    EXPECT_TRUE(text->runs.front().style.bold) << name;
    // A backslash or brace here would mean that markup leaked into the text.
    EXPECT_EQ(text->plainText().find_first_of("\\{}"), std::string::npos) << name;
  }
  const auto screen1 = uninstaller::read_rtf_file(test::source_path("uninstaller/Resources/Screen1Text.rtf"));
  EXPECT_EQ(screen1->plainText().rfind("Uninstall the Selvit and Korvan SDK\n", 0), 0u);
  EXPECT_FALSE(uninstaller::read_rtf_file(test::scratch_dir() + "/absent.rtf"));
}

}  // namespace
