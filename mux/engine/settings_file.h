// The settings text file of a multiplexing job: lines of "key = value" read
// into caller records through a key table, the writer of the same format and
// a reader of the same keys from an argument vector.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mux/engine/muxer_records.h"

enum class SettingType : uint32_t {
  kInteger = 0,     // "%d"; a 2-byte target takes 0..65535, a 4-byte one any int32
  kString = 1,      // NUL-terminated, at most size - 1 characters
  kFloat = 2,       // 32-bit float
  kStringList = 3,  // consecutive slots of kSettingValueSize bytes
};

// One entry of a key table; a table ends with an entry whose name is null.
struct SettingKey {
  const char* name;
  void* target;
  SettingType type;
  uint32_t size;  // bytes of the target (all slots of a list)
};

// Size of one string-list slot, terminating NUL included.
constexpr uint32_t kSettingValueSize = 1024;
// Longest settings file read.
constexpr size_t kSettingsFileMaxSize = 60000;

// 0, or -28 when the file cannot be opened or is not a regular file, holds
// more than kSettingsFileMaxSize bytes, cannot be held in memory, a key is
// not followed by "=" and a value, or a value does not fit its target.
// Values stored before a failure stay stored.
int32_t read_settings_file(const char* path, const SettingKey* keys);

// The same over text already in memory; text[size] must be a NUL. The text
// is cut into tokens in place.
int32_t read_settings_text(char* text, size_t size, const SettingKey* keys);

// Writes the banner and one "key = value" line per entry, so that the
// reader gives the same values back; 0, or -28 for an empty path, a file
// that cannot be written, or a string holding a double quote or a line end,
// which no line can carry (the file is then not touched).
int32_t write_settings_file(const char* path, const SettingKey* keys);

// Matches keys over an argument vector ending with null; only integer and
// string keys are stored. 0, or -28 for a null vector, a key not followed
// by "=" and a value, or a value that does not fit.
int32_t read_settings_arguments(const char* const* tokens, const SettingKey* keys);

// The file names of a job (the names record of load_settings_file).
struct mux_settings_names {
  char source[50][kSettingValueSize];
  char destination[51][kSettingValueSize];
  char statistics[kSettingValueSize];
  char samples_table[kSettingValueSize];
};
static_assert(offsetof(mux_settings_names, destination) == 51200);
static_assert(offsetof(mux_settings_names, statistics) == 103424);
static_assert(offsetof(mux_settings_names, samples_table) == 104448);

// Key table of a job's settings: the names, and in the values record (the
// muxer settings) the live mode in its first word, the profile as the muxer
// type and the file number as the clip number.
struct JobSettingKeys {
  SettingKey keys[8];
};
JobSettingKeys job_setting_keys(mxf_muxer_settings& values, mux_settings_names& names);
