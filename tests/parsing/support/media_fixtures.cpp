/*
 * Drives ffmpeg and ffprobe through the shell, so that tests can make a clip and then read what
 * ffprobe reports about it. The path from MakeClip can go to Probe, whose records are searched
 * with Get.
 */
#include "tests/parsing/support/media_fixtures.h"

#include <sstream>

#include "tests/common/test_support.h"

namespace test_parsing {

std::string MakeClip(const std::string& dir, const std::string& name,
                     const std::string& arguments) {
  const std::string path = dir + "/" + name;
  // The arguments enter the command as they stand, so they can hold several options; only the
  // output path is quoted here.
  const std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -y " + arguments +
                              " -fflags +bitexact " + test::shell_quote(path) + " 2>&1";
  return test::run_command(command).exit_code == 0 ? path : std::string();
}

// The first field of that name wins, and a missing key looks the same as an empty value.
std::string ProbeRecord::Get(const std::string& key) const {
  for (const auto& [name, value] : fields) {
    if (name == key) return value;
  }
  return {};
}

std::vector<ProbeRecord> Probe(const std::string& path, const std::string& arguments) {
  const std::string command = "ffprobe -v error " + arguments + " -of compact=p=0:nk=0 " +
                              test::shell_quote(path);
  std::istringstream lines(test::run_command(command).output);
  std::vector<ProbeRecord> records;
  for (std::string line; std::getline(lines, line);) {
    ProbeRecord record;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '|');) {
      // Splits at the first equals sign, so a=b=c gives the value b=c. Pieces without one are
      // dropped.
      const auto equals = field.find('=');
      if (equals != std::string::npos) {
        record.fields.emplace_back(field.substr(0, equals), field.substr(equals + 1));
      }
    }
    if (!record.fields.empty()) records.push_back(std::move(record));
  }
  return records;
}

}  // namespace test_parsing
