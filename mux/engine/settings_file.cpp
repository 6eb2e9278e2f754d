/*
 * Settings move between text and caller memory through a key table whose entries carry raw target
 * pointers and sizes. A file is read whole, cut in place into tokens and walked for runs of key,
 * "=" and value; an argument vector enters the same walk with its strings as the tokens. A value
 * is checked against its target's size before it is copied, so a rejected one leaves its own
 * target as it was. The writer decides on quotes with the same character classes that split the
 * text, so changing those classes affects both directions.
 */
#include "mux/engine/settings_file.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace {

// "=" is not a separator and must stand apart: "Profile = 2" gives three tokens, but "Profile=2"
// gives a single one that does not match the key.
bool is_separator(char c) {
  return c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\n';
}

bool is_line_end(char c) {
  return c == '\r' || c == '\n';
}

bool is_comment(char c) {
  return c == '#' || c == ';' || c == '|' || c == '>';
}

// Cuts the text into NUL-terminated tokens in place. A quoted token holds
// every character up to its closing quote, comment characters included; it
// ends at the line end too, so an unclosed quote cannot swallow the
// settings below it.
std::vector<const char*> tokenise(char* text, size_t size) {
  enum class State { kOutside, kToken, kQuoted };
  std::vector<const char*> tokens;
  State state = State::kOutside;
  for (size_t i = 0; i < size; ++i) {
    char c = text[i];
    if (state == State::kQuoted) {
      if (c == '"' || is_line_end(c)) {
        text[i] = '\0';
        state = State::kOutside;
      }
      continue;
    }
    // Ends an unquoted token even in its middle: clip#1 yields clip. The line end itself is left
    // for the next round.
    if (is_comment(c)) {
      text[i] = '\0';
      while (i + 1 < size && !is_line_end(text[i + 1])) ++i;
      state = State::kOutside;
      continue;
    }
    // An opening quote also cuts a token in progress: ab"c d" gives ab and then c d. An empty pair
    // of quotes gives an empty token. A quote as the last character makes a token at text[size],
    // which is why a NUL must stand there.
    if (c == '"') {
      text[i] = '\0';
      tokens.push_back(text + i + 1);
      state = State::kQuoted;
    } else if (is_separator(c)) {
      text[i] = '\0';
      state = State::kOutside;
    } else if (state == State::kOutside) {
      tokens.push_back(text + i);
      state = State::kToken;
    }
  }
  return tokens;
}

// Ignores case, and the first of two equal names wins. The result points into the table itself;
// the walk later compares such addresses to recognise a repeated key.
const SettingKey* find_key(const SettingKey* keys, const char* token) {
  for (const SettingKey* key = keys; key->name != nullptr; ++key) {
    if (strcasecmp(key->name, token) == 0) return key;
  }
  return nullptr;
}

bool parse_integer(const char* text, const SettingKey& key) {
  // strtoll reports overflow only through errno and does not clear it on success, so an old ERANGE
  // would reject a good number.
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(text, &end, 10);
  // The whole token must be a number: an empty one stops at its start, and 12x leaves *end at x.
  if (end == text || *end != '\0' || errno == ERANGE) return false;
  if (key.size == sizeof(uint16_t)) {
    if (value < 0 || value > std::numeric_limits<uint16_t>::max()) return false;
    uint16_t narrow = static_cast<uint16_t>(value);
    std::memcpy(key.target, &narrow, sizeof(narrow));
    return true;
  }
  if (key.size != sizeof(int32_t) || value < std::numeric_limits<int32_t>::min() ||
      value > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  int32_t word = static_cast<int32_t>(value);
  std::memcpy(key.target, &word, sizeof(word));
  return true;
}

bool parse_float(const char* text, const SettingKey& key) {
  if (key.size != sizeof(float)) return false;
  errno = 0;
  char* end = nullptr;
  float value = std::strtof(text, &end);
  // strtof accepts "inf" and "nan" without an error, so finiteness needs its own test.
  if (end == text || *end != '\0' || errno == ERANGE || !std::isfinite(value)) return false;
  std::memcpy(key.target, &value, sizeof(value));
  return true;
}

bool copy_string(char* slot, uint32_t room, const char* value) {
  size_t length = std::strlen(value);
  // The room includes the NUL: a slot of 1024 bytes takes 1023 characters. A longer value is
  // refused, not shortened.
  if (length >= room) return false;
  std::memcpy(slot, value, length + 1);
  return true;
}

// Walks the tokens, storing every "key = value" setting.
class SettingsWalk {
 public:
  // Argument vectors (all_types false) store integers and strings only.
  SettingsWalk(const SettingKey* keys, bool all_types) : keys_(keys), all_types_(all_types) {}

  int32_t run(const char* const* tokens, size_t count) {
    size_t i = 0;
    while (i < count) {
      const SettingKey* key = find_key(keys_, tokens[i]);
      if (key == nullptr) {
        // Unknown tokens are passed one at a time, so an unknown key, its "=" and its value take
        // three rounds.
        ++i;
        continue;
      }
      // The key, "=" and value occupy i to i + 2, so at least three tokens must remain before the
      // next two are read.
      if (count - i < 3 || std::strcmp(tokens[i + 1], "=") != 0) return kMuxFileError;
      if (!store(*key, tokens[i + 2])) return kMuxFileError;
      i += 3;
    }
    return kMuxOk;
  }

 private:
  bool store(const SettingKey& key, const char* value) {
    if (key.target == nullptr) return false;
    switch (key.type) {
      case SettingType::kInteger:
        return remember(key, parse_integer(value, key));
      case SettingType::kString:
        return remember(key, copy_string(static_cast<char*>(key.target), key.size, value));
      case SettingType::kFloat:
        // In an argument vector a float or list setting counts as accepted though nothing is
        // stored, and it leaves last_set_ alone.
        return !all_types_ || remember(key, parse_float(value, key));
      case SettingType::kStringList:
        return !all_types_ || store_list_value(key, value);
    }
    return true;
  }

  // A list fills its next slot while its own values follow one another and
  // starts again at slot 0 once another key was set in between.
  bool store_list_value(const SettingKey& key, const char* value) {
    // Three SrcFileName settings in a row fill slots 0, 1 and 2; with a Profile setting after
    // them, the next SrcFileName overwrites slot 0. Unknown keys do not reach this point and so do
    // not break a run.
    next_slot_ = last_set_ == &key ? next_slot_ + 1 : 0;
    last_set_ = &key;
    // A list of 51200 bytes has 50 slots, so index 50, the 51st value in a row, fails the walk.
    if (next_slot_ >= key.size / kSettingValueSize) return false;
    return copy_string(static_cast<char*>(key.target) + size_t{next_slot_} * kSettingValueSize,
                       kSettingValueSize, value);
  }

  bool remember(const SettingKey& key, bool stored) {
    last_set_ = &key;
    return stored;
  }

  const SettingKey* keys_;
  bool all_types_;
  const SettingKey* last_set_ = nullptr;
  uint32_t next_slot_ = 0;
};

// Closes the descriptor on every return path of the reader.
struct FileDescriptor {
  int fd;
  ~FileDescriptor() {
    if (fd >= 0) close(fd);
  }
};

// Reads a regular file of at most kSettingsFileMaxSize bytes into text,
// followed by a NUL. Opening without blocking keeps a FIFO from hanging.
bool read_whole_file(const char* path, std::vector<char>& text) {
  FileDescriptor file{open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  struct stat info {};
  // The check runs on the open descriptor, so it describes the very file that is read, even if the
  // path is replaced meanwhile.
  if (file.fd < 0 || fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (info.st_size < 0 || static_cast<uint64_t>(info.st_size) > kSettingsFileMaxSize) return false;
  // One byte more than allowed tells a file that grew past the limit.
  text.resize(kSettingsFileMaxSize + 2);
  size_t filled = 0;
  // At most 60001 bytes are taken, leaving room for the NUL in the 60002 allocated. The requested
  // count stays above zero inside the loop, so a read of 0 can only mean the end of the file.
  while (filled <= kSettingsFileMaxSize) {
    ssize_t got = read(file.fd, text.data() + filled, kSettingsFileMaxSize + 1 - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  if (filled > kSettingsFileMaxSize) return false;
  text.resize(filled + 1);
  text[filled] = '\0';
  return true;
}

// A quote or a line end cannot stand inside a value: no way of writing
// it reads back as the same text.
bool writable(const SettingKey& key) {
  if (key.type != SettingType::kString || key.target == nullptr) return true;
  const char* value = static_cast<const char*>(key.target);
  // Bounded by the target size, so a string without a NUL is not read past its field.
  const size_t length = strnlen(value, key.size);
  return std::find_if(value, value + length, [](char c) { return c == '"' || is_line_end(c); }) ==
         value + length;
}

// Strings are quoted when they would not read back as one token.
bool needs_quotes(const char* value, size_t length) {
  // Without quotes an empty value would leave no token, and the reader would take the next key as
  // the value.
  if (length == 0) return true;
  for (size_t i = 0; i < length; ++i) {
    if (is_separator(value[i]) || is_comment(value[i]) || value[i] == '"') return true;
  }
  return false;
}

bool write_value(FILE* file, const SettingKey& key) {
  if (key.target == nullptr) return std::fputs("= unknown type\n", file) >= 0;
  if (key.type == SettingType::kInteger && key.size == sizeof(uint16_t)) {
    uint16_t value;
    std::memcpy(&value, key.target, sizeof(value));
    return std::fprintf(file, "= %d\n", value) >= 0;
  }
  if (key.type == SettingType::kInteger && key.size == sizeof(int32_t)) {
    int32_t value;
    std::memcpy(&value, key.target, sizeof(value));
    return std::fprintf(file, "= %d\n", value) >= 0;
  }
  if (key.type == SettingType::kString) {
    const char* value = static_cast<const char*>(key.target);
    size_t length = strnlen(value, key.size);
    int shown = static_cast<int>(length);
    if (needs_quotes(value, length)) return std::fprintf(file, "= \"%.*s\"\n", shown, value) >= 0;
    return std::fprintf(file, "= %.*s\n", shown, value) >= 0;
  }
  return std::fputs("= unknown type\n", file) >= 0;
}

}  // namespace

int32_t read_settings_text(char* text, size_t size, const SettingKey* keys) {
  if (text == nullptr || keys == nullptr) return kMuxFileError;
  try {
    // The tokens point into text, so it must outlive the walk; stored strings are copies and do
    // not depend on it.
    std::vector<const char*> tokens = tokenise(text, size);
    return SettingsWalk(keys, true).run(tokens.data(), tokens.size());
  } catch (const std::bad_alloc&) {
    return kMuxFileError;
  }
}

int32_t read_settings_file(const char* path, const SettingKey* keys) {
  if (path == nullptr || keys == nullptr) return kMuxFileError;
  try {
    std::vector<char> text;
    if (!read_whole_file(path, text)) return kMuxFileError;
    // The vector's last byte is the added NUL, which is not part of the text.
    return read_settings_text(text.data(), text.size() - 1, keys);
  } catch (const std::bad_alloc&) {
    return kMuxFileError;
  }
}

int32_t read_settings_arguments(const char* const* tokens, const SettingKey* keys) {
  if (tokens == nullptr || keys == nullptr) return kMuxFileError;
  size_t count = 0;
  while (tokens[count] != nullptr) ++count;
  // Arguments are not split further: the key, "=" and the value must each be a separate argument.
  return SettingsWalk(keys, false).run(tokens, count);
}

int32_t write_settings_file(const char* path, const SettingKey* keys) {
  if (path == nullptr || *path == '\0' || keys == nullptr) return kMuxFileError;
  // Refused before the file is touched: no half-written settings are left.
  for (const SettingKey* key = keys; key->name != nullptr; ++key) {
    if (!writable(*key)) return kMuxFileError;
  }
  FILE* file = std::fopen(path, "w");
  if (file == nullptr) return kMuxFileError;
  static const char kRule[] =
      "###############################################################################\n";
  static_assert(sizeof(kRule) == 79 + 2);
  bool written = std::fputs(kRule, file) >= 0 && std::fputs("# Settings and input data\n", file) >= 0 &&
                 std::fputs(kRule, file) >= 0;
  for (const SettingKey* key = keys; written && key->name != nullptr; ++key) {
    // Padding to 28 columns also provides the space before "=" that the reader needs, so a key
    // name must stay shorter than 28 characters.
    written = std::fprintf(file, "%-28s", key->name) >= 0 && write_value(file, *key);
  }
  // Buffered output may reach the disk only here, so a full disk can first show as a failed close.
  if (std::fclose(file) != 0) written = false;
  return written ? kMuxOk : kMuxFileError;
}

// The table points into both records, which must outlive it. Sizes come from the fields
// themselves, and an integer field must be 2 or 4 bytes wide to be stored. Seven settings and the
// null-name end entry fill the eight places, so another setting needs a larger array.
JobSettingKeys job_setting_keys(mxf_muxer_settings& values, mux_settings_names& names) {
  return JobSettingKeys{{
      {"SrcFileName", names.source, SettingType::kStringList, sizeof(names.source)},
      {"DestFileName", names.destination, SettingType::kStringList, sizeof(names.destination)},
      {"StatFileName", names.statistics, SettingType::kString, sizeof(names.statistics)},
      {"SamplesTableFileName", names.samples_table, SettingType::kString, sizeof(names.samples_table)},
      {"Profile", &values.muxer_type, SettingType::kInteger, sizeof(values.muxer_type)},
      {"LiveMode", &values.reserved[0], SettingType::kInteger, sizeof(values.reserved[0])},
      {"FileNumber", &values.clip_number, SettingType::kInteger, sizeof(values.clip_number)},
      {nullptr, nullptr, SettingType::kInteger, 0},
  }};
}
