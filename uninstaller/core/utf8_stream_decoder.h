// Turns a byte stream that arrives in arbitrary chunks into valid UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace uninstaller {

// A character split across two chunks is held back until its last byte
// arrives; bytes that can never form a character become U+FFFD, one per
// maximal invalid subsequence, and the rest of the chunk is kept. NUL
// bytes also become U+FFFD, as a text view cannot hold them.
class Utf8StreamDecoder {
 public:
  // Returns the text that is complete after these bytes.
  std::string decode(std::string_view bytes);

  // Ends the stream: an incomplete character left over becomes U+FFFD.
  std::string finish();

 private:
  std::string pending_;  // start of a character still waiting for its continuation bytes
};

}  // namespace uninstaller
