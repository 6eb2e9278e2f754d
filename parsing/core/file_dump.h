// Debugging aid: appends bytes to a named file.
#pragma once

#include <cstdint>
#include <string>

namespace SPL {

class FileDump {
 public:
  explicit FileDump(std::string fileName) : fileName_(std::move(fileName)) {}

  // Opens, appends and closes; nothing happens when the file cannot be opened.
  void Append(const void* data, uint32_t size) const;
  // Creates the file or cuts it to length 0.
  void Truncate() const;
  const std::string& GetFileName() const { return fileName_; }

 private:
  std::string fileName_;
};

}  // namespace SPL
