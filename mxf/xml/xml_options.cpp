/*
 * Holds the process-wide default records and lets a parse run on its own copy, whose error is
 * merged back under the same lock.
 */
#include "mxf/xml/xml_options.h"

#include <mutex>

namespace {

// A local static is constructed on first use, so the lock also works during static initialization.
std::mutex& DefaultsLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

XMLParseInfo xml_default_parse_info;
XMLWriteOptions xml_default_write_options;

void xml_record_error(XMLParseInfo* info, XMLErrorCode code, const char* position, const char* message) {
  if (info == nullptr || info->error != 0) return;
  info->error = 1;
  info->error_position = position;
  info->error_code = code;
  if (message != nullptr) info->error_message = message;
}

XMLParseInfo xml_default_parse_info_copy() {
  const std::lock_guard<std::mutex> guard(DefaultsLock());
  // The copy is made before guard is released.
  return xml_default_parse_info;
}

void xml_merge_default_parse_error(const XMLParseInfo& info) {
  if (info.error == 0) return;
  const std::lock_guard<std::mutex> guard(DefaultsLock());
  xml_record_error(&xml_default_parse_info, static_cast<XMLErrorCode>(info.error_code), info.error_position,
                   info.error_message.empty() ? nullptr : info.error_message.c_str());
}
