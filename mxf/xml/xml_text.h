// Small text helpers of the XML reader.
#pragma once

#include <string>

// Sets *out from [begin, end). trim skips white space at both ends first;
// an empty or reversed range leaves *out unchanged. With escape 0 *out gets
// the characters and one NUL; otherwise each escape character that is not
// itself escaped is dropped and the character after it kept as it is (an
// escape character ending the range is dropped).
void xml_set_range(const char* begin, const char* end, std::string* out, bool trim, char escape);

// Remove leading, respectively trailing, tabs and spaces (only those two).
void xml_trim_left(std::string* text);
void xml_trim_right(std::string* text);
