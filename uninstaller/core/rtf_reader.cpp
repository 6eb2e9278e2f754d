#include "uninstaller/core/rtf_reader.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>

namespace uninstaller {
namespace {

constexpr size_t kMaxGroupDepth = 256;
constexpr char32_t kReplacementCharacter = 0xFFFD;

// Windows-1252 at 0x80..0x9F; the other bytes are Latin-1.
constexpr std::array<char32_t, 32> kWindows1252High = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// Applies to raw bytes in the text as well as to \'hh. Outside 0x80 to 0x9F the byte value is the
// code point: 0xE9 gives U+00E9.
char32_t from_windows1252(uint8_t byte) {
  return byte >= 0x80 && byte < 0xA0 ? kWindows1252High[byte - 0x80] : char32_t{byte};
}

// Expects a code point up to 0x10FFFF that is no surrogate; unicode_character replaces lone
// surrogates beforehand. U+00E9 takes the two-byte branch: 0xC0 | 3 = 0xC3, then 0x80 | 0x29 =
// 0xA9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Groups whose content is not text of the document.
bool is_ignored_destination(std::string_view word) {
  static constexpr std::array<std::string_view, 14> kIgnored = {
      "fonttbl", "colortbl", "stylesheet", "info",     "pict",      "header", "footer",
      "footnote", "object", "fldinst",   "listtable", "listoverridetable", "themedata", "generator"};
  for (auto ignored : kIgnored)
    if (word == ignored) return true;
  return false;
}

// Nested groups start as a copy, so they inherit the style, the skipping and the fallback count of
// the group around them.
struct GroupState {
  TextStyle style;
  bool skipped = false;      // inside a destination that holds no text
  int unicode_fallback = 1;  // \ucN: characters that follow \uN as its fallback
};

// The word points into the parser's input and is valid only as long as that input.
struct ControlWord {
  std::string_view word;
  bool has_parameter = false;
  long parameter = 0;
};

class RtfParser {
 public:
  // The base entry lies below every group in the input, so group() has a state to return even
  // outside all braces.
  explicit RtfParser(std::string_view rtf) : rtf_(rtf) { groups_.push_back({}); }

  // Good for one call: the position is not rewound and the text is moved out. Groups still open at
  // the end of the input are accepted.
  std::optional<RichText> parse() {
    // Only checked, not consumed. The loop then reads the same brace as the first group, and \rtf1
    // as a word that control_word ignores.
    if (rtf_.substr(0, 5) != "{\\rtf") return std::nullopt;
    while (at_ < rtf_.size()) {
      const char c = rtf_[at_++];
      if (c == '{') {
        // With the base entry counted, 256 open groups make a size of 257, so the 257th nested
        // brace fails the parse.
        if (groups_.size() > kMaxGroupDepth) return std::nullopt;
        groups_.push_back(groups_.back());
        // A group boundary ends the fallback, even if fewer characters than announced have
        // followed.
        fallback_left_ = 0;
      } else if (c == '}') {
        // A surplus closing brace is ignored, because popping the base entry would leave group()
        // without a state.
        if (groups_.size() > 1) groups_.pop_back();
        fallback_left_ = 0;
      } else if (c == '\\') {
        control();
      } else if (c != '\r' && c != '\n') {
        character(from_windows1252(static_cast<uint8_t>(c)));
      }
    }
    flush_surrogate();
    return std::move(text_);
  }

 private:
  GroupState& group() { return groups_.back(); }

  void control() {
    if (at_ >= rtf_.size()) return;
    const char c = rtf_[at_];
    if (is_letter(c)) {
      control_word(read_control_word());
      return;
    }
    ++at_;
    switch (c) {
      case '\\': case '{': case '}': character(static_cast<char32_t>(c)); break;
      case '~': character(0x00A0); break;
      case '_': character(0x2011); break;
      // Skips the whole rest of the group, whatever destination word follows.
      case '*': group().skipped = true; break;
      case '\r': case '\n': character('\n'); break;
      case '\'': hex_character(); break;
      default: break;  // optional hyphen and unknown symbols show nothing
    }
  }

  ControlWord read_control_word() {
    ControlWord result;
    const size_t start = at_;
    while (at_ < rtf_.size() && is_letter(rtf_[at_])) ++at_;
    result.word = rtf_.substr(start, at_ - start);
    bool negative = false;
    if (at_ < rtf_.size() && rtf_[at_] == '-') {
      negative = true;
      ++at_;
    }
    // Parameters are 16 or 32 bits; more digits are not a number RTF knows.
    for (int digits = 0; at_ < rtf_.size() && is_digit(rtf_[at_]); ++at_, ++digits) {
      // Digits after the tenth are consumed but not added. The value stays below 10000000000, and
      // reading still resumes behind the number.
      if (digits < 10) result.parameter = result.parameter * 10 + (rtf_[at_] - '0');
      result.has_parameter = true;
    }
    if (negative) result.parameter = -result.parameter;
    if (at_ < rtf_.size() && rtf_[at_] == ' ') ++at_;  // the delimiting space belongs to the word
    return result;
  }

  void control_word(const ControlWord& cw) {
    const auto& w = cw.word;
    // A toggle without a parameter switches on: \b and \b1 start bold, \b0 ends it.
    const bool on = !cw.has_parameter || cw.parameter != 0;
    TextStyle& style = group().style;
    if (is_ignored_destination(w)) group().skipped = true;
    else if (w == "par" || w == "line" || w == "sect" || w == "page") character('\n');
    else if (w == "tab") character('\t');
    else if (w == "b") style.bold = on;
    else if (w == "i") style.italic = on;
    else if (w == "ul") style.underline = on;
    else if (w == "ulnone") style.underline = false;
    else if (w == "plain") style = TextStyle{};
    else if (w == "fs" && cw.has_parameter && cw.parameter > 0 && cw.parameter < 4000)
      style.half_points = static_cast<int>(cw.parameter);
    else if (w == "uc" && cw.has_parameter && cw.parameter >= 0 && cw.parameter < 16)
      group().unicode_fallback = static_cast<int>(cw.parameter);
    else if (w == "u" && cw.has_parameter) unicode_character(cw.parameter);
    else if (w == "emdash") character(0x2014);
    else if (w == "endash") character(0x2013);
    else if (w == "bullet") character(0x2022);
    else if (w == "lquote") character(0x2018);
    else if (w == "rquote") character(0x2019);
    else if (w == "ldblquote") character(0x201C);
    else if (w == "rdblquote") character(0x201D);
  }

  void hex_character() {
    // An escape cut off by the end of the input yields nothing and ends the parse loop.
    if (at_ + 2 > rtf_.size()) {
      at_ = rtf_.size();
      return;
    }
    const int high = hex_value(rtf_[at_]);
    const int low = hex_value(rtf_[at_ + 1]);
    at_ += 2;
    if (high < 0 || low < 0) {
      character(kReplacementCharacter);
      return;
    }
    character(from_windows1252(static_cast<uint8_t>(high * 16 + low)));
  }

  // \uN carries a signed 16-bit UTF-16 code unit; pairs form one character.
  void unicode_character(long parameter) {
    // Units above 32767 are written as negative numbers: -10179 + 65536 = 55357 = 0xD83D.
    const auto unit = static_cast<char32_t>(parameter < 0 ? parameter + 65536 : parameter) & 0xFFFF;
    if (unit >= 0xDC00 && unit <= 0xDFFF && high_surrogate_ != 0) {
      // With 0xD83D waiting and unit 0xDE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      const char32_t c = 0x10000 + ((high_surrogate_ - 0xD800) << 10) + (unit - 0xDC00);
      high_surrogate_ = 0;
      emit(c);
    } else if (unit >= 0xD800 && unit <= 0xDBFF) {
      flush_surrogate();
      high_surrogate_ = unit;
    } else {
      emit(unit >= 0xD800 && unit <= 0xDFFF ? kReplacementCharacter : unit);
    }
    fallback_left_ = group().unicode_fallback;
  }

  // A high surrogate whose second half did not follow becomes U+FFFD.
  void flush_surrogate() {
    if (high_surrogate_ == 0) return;
    high_surrogate_ = 0;
    emit(kReplacementCharacter);
  }

  // A character of the text, unless it is the fallback of a \uN.
  void character(char32_t c) {
    // Returns before the flush, so the fallback standing between the two halves of a pair does not
    // break the pair.
    if (fallback_left_ > 0) {
      --fallback_left_;
      return;
    }
    flush_surrogate();
    emit(c);
  }

  void emit(char32_t c) {
    // Tested here, at the last step, so that control words and fallback counts are handled the
    // same way in skipped groups.
    if (group().skipped) return;
    const TextStyle& style = group().style;
    // A new run starts only when the style differs from the last run's, so style changes with no
    // text between them leave no empty runs.
    if (text_.runs.empty() || !(text_.runs.back().style == style)) text_.runs.push_back({{}, style});
    append_utf8(text_.runs.back().text, c);
  }

  std::string_view rtf_;
  size_t at_ = 0;
  std::vector<GroupState> groups_;
  int fallback_left_ = 0;
  // First half of a UTF-16 pair waiting for its second half; 0 when none is waiting.
  char32_t high_surrogate_ = 0;
  RichText text_;
};

}  // namespace

std::string RichText::plainText() const {
  std::string text;
  for (const auto& run : runs) text += run.text;
  return text;
}

std::optional<RichText> parse_rtf(std::string_view rtf) { return RtfParser(rtf).parse(); }

std::optional<RichText> read_rtf_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // The parser only views this buffer, which is fine because the returned runs own their text.
  const std::string rtf(std::istreambuf_iterator<char>(in), {});
  return parse_rtf(rtf);
}

}  // namespace uninstaller
