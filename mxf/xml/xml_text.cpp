/*
 * Copies ranges of scanned text into strings and trims blanks; trimming a range drops whatever
 * isspace accepts, the two string functions less.
 */
#include "mxf/xml/xml_text.h"

#include <cctype>

namespace {

bool IsSpace(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool IsTabOrSpace(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

void xml_set_range(const char* begin, const char* end, std::string* out, bool trim, char escape) {
  if (begin == nullptr || end == nullptr || out == nullptr) return;
  if (trim) {
    while (begin < end && IsSpace(*begin)) ++begin;
    while (end > begin && IsSpace(end[-1])) --end;
  }
  if (end <= begin) return;
  if (escape == '\0') {
    out->assign(begin, end);
    // This NUL counts in size(), so comparing such a string has to go through c_str(), as SameName
    // does.
    out->push_back('\0');
    return;
  }
  out->clear();
  for (const char* p = begin; p < end; ++p) {
    // With a backslash as escape, a\\b gives a\b.
    if (*p == escape && ++p == end) break;
    out->push_back(*p);
  }
}

void xml_trim_left(std::string* text) {
  size_t first = 0;
  while (first < text->size() && IsTabOrSpace((*text)[first])) ++first;
  text->erase(0, first);
}

void xml_trim_right(std::string* text) {
  size_t last = text->size();
  while (last > 0 && IsTabOrSpace((*text)[last - 1])) --last;
  text->resize(last);
}
