// Fuzzes the settings text reader (tokens, comments, quotes, every key type,
// list slots) and the argument-vector reader over the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "mux/engine/settings_file.h"

namespace {

struct Targets {
  int32_t number;
  uint16_t small;
  char name[8];
  float ratio;
  char list[3][kSettingValueSize];
  uint8_t guard[16];  // must stay untouched
};

void check_terminated(const char* value, size_t size) {
  if (std::memchr(value, '\0', size) == nullptr) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kSettingsFileMaxSize) return 0;
  Targets t;
  std::memset(&t, 0, sizeof(t));
  const SettingKey keys[] = {{"Number", &t.number, SettingType::kInteger, sizeof(t.number)},
                             {"Small", &t.small, SettingType::kInteger, sizeof(t.small)},
                             {"Name", t.name, SettingType::kString, sizeof(t.name)},
                             {"Ratio", &t.ratio, SettingType::kFloat, sizeof(t.ratio)},
                             {"List", t.list, SettingType::kStringList, sizeof(t.list)},
                             {nullptr, nullptr, SettingType::kInteger, 0}};

  std::vector<char> text(data, data + size);
  text.push_back('\0');
  read_settings_text(text.data(), size, keys);

  // The same bytes as an argument vector, split at NULs.
  std::vector<char> words(data, data + size);
  words.push_back('\0');
  std::vector<const char*> args;
  for (size_t i = 0; i < size; i += std::strlen(words.data() + i) + 1) args.push_back(words.data() + i);
  args.push_back(nullptr);
  read_settings_arguments(args.data(), keys);

  check_terminated(t.name, sizeof(t.name));
  for (const auto& slot : t.list) check_terminated(slot, sizeof(slot));
  for (uint8_t byte : t.guard) {
    if (byte != 0) __builtin_trap();
  }
  return 0;
}
