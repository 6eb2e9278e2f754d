/*
 * Feeds bytes to Utf8StreamDecoder, whole or in pieces, and checks the text that decode and finish
 * return. Characters cut between calls must come out whole, and invalid bytes must come out as
 * U+FFFD.
 */
#include "uninstaller/core/utf8_stream_decoder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using uninstaller::Utf8StreamDecoder;

const std::string kFffd = "\xEF\xBF\xBD";

std::string decode_all(const std::string& bytes) {
  Utf8StreamDecoder decoder;
  // A separate statement, because the operands of + may be evaluated in either order and finish()
  // has to come last.
  std::string out = decoder.decode(bytes);
  return out + decoder.finish();
}

TEST(Utf8StreamDecoder, EverySplitOfValidTextComesOutWhole) {
  // 1-, 2-, 3- and 4-byte characters.
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
  // The text has 1+2+3+4+1 = 11 bytes, so both cuts run from 0 to 11 and empty pieces are tried
  // too.
  for (size_t first = 0; first <= text.size(); ++first) {
    for (size_t second = first; second <= text.size(); ++second) {
      Utf8StreamDecoder decoder;
      std::string out = decoder.decode(text.substr(0, first));
      out += decoder.decode(text.substr(first, second - first));
      out += decoder.decode(text.substr(second));
      out += decoder.finish();
      EXPECT_EQ(out, text) << "split at " << first << " and " << second;
    }
  }
}

TEST(Utf8StreamDecoder, HoldsBackOnlyTheIncompleteTail) {
  Utf8StreamDecoder decoder;
  // E2 opens a three-byte character and only two bytes are there, so both wait for the AC of the
  // next call.
  EXPECT_EQ(decoder.decode("ab\xE2\x82"), "ab");
  EXPECT_EQ(decoder.decode("\xAC!"), "\xE2\x82\xAC!");
}

TEST(Utf8StreamDecoder, InvalidBytesBecomeReplacementsAndTheRestIsKept) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // A sequence that is valid but cut short gives one replacement, as E2 82 before A does; in E0 80
  // AF no byte fits, so each gives its own.
  const Case cases[] = {
      {"lone continuation", "a\x80" "b", "a" + kFffd + "b"},
      {"overlong two-byte", "\xC0\xAF" "x", kFffd + kFffd + "x"},
      {"overlong three-byte", "\xE0\x80\xAF", kFffd + kFffd + kFffd},
      {"surrogate", "\xED\xA0\x80" "x", kFffd + kFffd + kFffd + "x"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
      {"invalid lead", "\xF5\xFF" "ok", kFffd + kFffd + "ok"},
      {"truncated in the middle", "\xE2\x82" "A", kFffd + "A"},
      {"NUL", std::string("a\0b", 3), "a" + kFffd + "b"},
      {"cut at the end of the stream", "end\xF0\x9F\x98", "end" + kFffd},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_all(c.in), c.out) << c.name;
}

TEST(Utf8StreamDecoder, InvalidContinuationAfterACarriedLeadIsNotLost) {
  Utf8StreamDecoder decoder;
  EXPECT_EQ(decoder.decode("x\xE2"), "x");
  // y cannot continue E2, so the held byte is replaced and y is kept as text.
  EXPECT_EQ(decoder.decode("yz"), kFffd + "yz");
  EXPECT_EQ(decoder.finish(), "");
}

}  // namespace
