/*
 * Finds the program's resource folder from where its executable lies, and resource files within
 * it.
 */
#include "uninstaller/core/bundle.h"

#include <system_error>
#include <utility>

namespace uninstaller {

Bundle::Bundle(std::filesystem::path resource_dir) : resource_dir_(std::move(resource_dir)) {}

Bundle Bundle::mainBundle() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  // Should the link be unreadable, the current directory stands in; the error_code overloads
  // report failure without throwing.
  const auto program_dir = error ? std::filesystem::current_path(error) : executable.parent_path();
  // The build sets the path from the install layout (../share/uninstaller by default).
  return Bundle((program_dir / UNINSTALLER_RESOURCES_FROM_BIN).lexically_normal());
}

std::optional<std::string> Bundle::pathForResource(const std::string& name,
                                                   const std::string& type) const {
  const auto path = resource_dir_ / (name + "." + type);
  std::error_code error;
  // Only a regular file counts, directly or through a symlink; a failed check reads as absent.
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  return path.string();
}

}  // namespace uninstaller
