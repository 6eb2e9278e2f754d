#include "uninstaller/core/utf8_stream_decoder.h"

#include <cstddef>
#include <cstdint>

namespace uninstaller {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Byte length of the character that lead byte `lead` starts; 0 when it starts none.
size_t sequence_length(uint8_t lead) {
  if (lead == 0) return 0;  // text views end their text at a NUL
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The second byte's range depends on the lead byte: it excludes overlong
// forms, surrogates and code points above U+10FFFF.
bool valid_second_byte(uint8_t lead, uint8_t second) {
  switch (lead) {
    case 0xE0: return second >= 0xA0 && second <= 0xBF;
    case 0xED: return second >= 0x80 && second <= 0x9F;
    case 0xF0: return second >= 0x90 && second <= 0xBF;
    case 0xF4: return second >= 0x80 && second <= 0x8F;
    default: return second >= 0x80 && second <= 0xBF;
  }
}

bool is_continuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Number of bytes from `text[at]` that form a valid prefix of the character
// that starts there (at most its full length).
size_t valid_prefix(std::string_view text, size_t at, size_t length) {
  const auto lead = static_cast<uint8_t>(text[at]);
  size_t valid = 1;
  while (valid < length && at + valid < text.size()) {
    const auto byte = static_cast<uint8_t>(text[at + valid]);
    const bool ok = valid == 1 ? valid_second_byte(lead, byte) : is_continuation(byte);
    if (!ok) break;
    ++valid;
  }
  return valid;
}

}  // namespace

std::string Utf8StreamDecoder::decode(std::string_view bytes) {
  std::string input = std::move(pending_);
  pending_.clear();
  input.append(bytes);
  const std::string_view text(input);

  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    const size_t length = sequence_length(static_cast<uint8_t>(text[at]));
    if (length == 0) {
      out += kReplacement;
      ++at;
      continue;
    }
    const size_t valid = valid_prefix(text, at, length);
    if (valid == length) {
      out.append(text.substr(at, length));
    } else if (at + valid == text.size()) {
      pending_.assign(text.substr(at));  // the rest may arrive with the next chunk
    } else {
      out += kReplacement;
    }
    at += valid;
  }
  return out;
}

std::string Utf8StreamDecoder::finish() {
  if (pending_.empty()) return {};
  pending_.clear();
  return std::string(kReplacement);
}

}  // namespace uninstaller
