// The text the XML reader scans: checked for its encoding before any of
// it is read, converted to UTF-8 when it is declared ISO-8859-1, so the
// tree always holds UTF-8, and with its line ends (CR LF, CR) made LF as
// every XML reader makes them.
#pragma once

#include <string>

struct XMLParseInfo;

class XMLSource {
 public:
  // Refuses (with the error recorded in info) UTF-16 (its byte order
  // marks), a declared encoding other than UTF-8 and ISO-8859-1, and bytes
  // that are no XML character in the text's encoding. A UTF-8 byte order
  // mark is passed over.
  XMLSource(const char* text, XMLParseInfo* info);
  XMLSource(const XMLSource&) = delete;
  XMLSource& operator=(const XMLSource&) = delete;

  // The UTF-8 text to read; null when the text was refused.
  const char* Text() const { return text_; }
  bool WasLatin1() const { return was_latin1_; }
  // Maps the result of reading Text(), and an error recorded while
  // reading it, to positions in the caller's text.
  const char* Finish(const char* end) const;

 private:
  void UseConverted(const std::string& utf8);
  const char* ToCallerText(const char* position) const;

  XMLParseInfo* info_;
  bool had_error_;
  // The caller's text after any byte order mark.
  const char* start_ = nullptr;
  bool was_latin1_ = false;
  bool is_converted_ = false;
  std::string converted_;
  const char* text_ = nullptr;
};
