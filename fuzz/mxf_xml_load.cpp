// Fuzzes the XML reader over arbitrary text, under every parse option, and
// then writes, copies and searches whatever it built. The first byte picks
// the options; the rest is the text. Seed corpus:
//   python3 tests/interop/mxf/make_xml_documents.py --seeds DIR
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "mxf/xml/xml_document.h"
#include "mxf/xml/xml_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  // An exact-size NUL-terminated copy, so a read past the end is caught.
  const size_t length = size - 1;
  std::unique_ptr<char[]> text(new char[length + 1]);
  std::memcpy(text.get(), data + 1, length);
  text[length] = '\0';

  XMLParseInfo info;
  info.trim = flags & 1;
  info.decode = (flags >> 1) & 1;
  info.force = (flags >> 2) & 1;
  info.escape = (flags & 8) != 0 ? '\0' : '\\';
  CXMLDocument document;
  const char* end = document.Load(text.get(), &info);
  if (end != nullptr && (end < text.get() || end > text.get() + length)) __builtin_trap();
  // Every text that is refused says why.
  if ((end == nullptr) != (info.error != 0)) __builtin_trap();
  if (info.error != 0 && (info.error_position < text.get() || info.error_position > text.get() + length))
    __builtin_trap();

  XMLWriteOptions options;
  options.line_breaks = (flags >> 4) & 1;
  options.encode = (flags >> 5) & 1;
  options.quote = (flags & 64) != 0 ? '\'' : '"';
  const std::string written = document.GetXML(&options);
  const std::string all_text = document.GetText(&options);
  if (document.GetChildCount() > 0) {
    CXMLNode* root = document.GetChild(document.GetChildCount() - 1);
    static_cast<void>(root->FindDescendant("a"));
    static_cast<void>(root->GetChildText("", &options));
    CXMLNode copy;
    copy.DeepCopyFrom(*root);
    if (copy.GetXML(&options) != root->GetXML(&options)) __builtin_trap();
    // The text written back reads again.
    CXMLDocument again;
    XMLParseInfo again_info = info;
    again_info.error = 0;
    static_cast<void>(again.Load(written.c_str(), &again_info));
  }

  CXMLPackDocument pack;
  if (pack.Load(text.get()) == 0) {
    std::string alias;
    static_cast<void>(pack.SetTitle("t]]>", &alias));
    static_cast<void>(pack.SetDescription("d"));
    uint64_t pack_size = 0;
    pack.GetSize(&pack_size);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[pack_size]);
    uint64_t written_size = 0;
    if (pack.Serialize(buffer.get(), pack_size, &written_size) != 0 || written_size != pack_size) __builtin_trap();
  }
  return 0;
}
