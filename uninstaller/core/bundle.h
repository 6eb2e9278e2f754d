// The application's bundle: the folder of resources that ships with the
// program (<prefix>/bin/uninstaller finds <prefix>/share/uninstaller/).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace uninstaller {

class Bundle {
 public:
  explicit Bundle(std::filesystem::path resource_dir);

  // The bundle of the running program: share/uninstaller/ of the prefix
  // whose bin/ holds its executable.
  static Bundle mainBundle();

  // Path of the resource "<name>.<type>", or nothing when it is not there.
  // Looked up anew on every call, so a resource removed meanwhile is missed.
  std::optional<std::string> pathForResource(const std::string& name, const std::string& type) const;

  const std::filesystem::path& resourcePath() const { return resource_dir_; }

 private:
  std::filesystem::path resource_dir_;
};

}  // namespace uninstaller
