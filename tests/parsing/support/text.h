// Joins values as text, for comparing with the text that outside tools
// print (string concatenation with numbers trips a false overlap warning of
// this compiler).
#pragma once

#include <sstream>
#include <string>

namespace test_parsing {

template <typename... Parts>
std::string Text(const Parts&... parts) {
  std::ostringstream out;
  (out << ... << parts);
  return out.str();
}

}  // namespace test_parsing
