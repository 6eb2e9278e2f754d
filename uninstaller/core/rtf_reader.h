// Reads the rich texts of the bundle (RTF) into styled runs of UTF-8 text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace uninstaller {

struct TextStyle {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  int half_points = 0;  // font size in half points; 0 = the view's own size

  bool operator==(const TextStyle&) const = default;
};

struct TextRun {
  std::string text;  // UTF-8; paragraphs end in '\n'
  TextStyle style;
};

struct RichText {
  std::vector<TextRun> runs;

  std::string plainText() const;
};

// Parses RTF text: paragraphs, line breaks, tabs, bold/italic/underline,
// font sizes, \'hh (Windows-1252) and \uN characters; tables, pictures and
// other destinations are skipped. Fails on text that is not RTF or nests
// groups deeper than any real document.
std::optional<RichText> parse_rtf(std::string_view rtf);

// Reads and parses an RTF file; nothing when it cannot be read or parsed.
std::optional<RichText> read_rtf_file(const std::string& path);

}  // namespace uninstaller
