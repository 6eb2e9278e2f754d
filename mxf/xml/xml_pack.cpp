/*
 * Wraps an XML document as a KLV item: the tree is rendered to text, and that text becomes the
 * item's value. The document class loads a text as its own root node and edits the title and
 * description in place; the pack class measures and writes it. The text is rendered once to set
 * the value length and again to write the bytes, so the tree and the default write options must
 * stay unchanged between sizing and writing.
 */
#include "mxf/xml/xml_pack.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "mxf/klv/base_stream.h"
#include "mxf/klv/mxf_errors.h"
#include "mxf/xml/xml_options.h"

// No white space between elements: the reader would keep it as text.
const char kXMLPackBuiltInDocument[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<NonRealTimeMeta xmlns=\"urn:schemas-professionalDisc:nonRealTimeMeta:ver.1.30\""
    " lastUpdate=\"2026-01-01T00:00:00Z\">"
    "<TargetMaterial umidRef=\"060A2B340101010501010D43130000000000000000000000000000000000000000\"/>"
    "<Duration value=\"0\"/>"
    "<LtcChangeTable tcFps=\"30\" halfStep=\"false\">"
    "<LtcChange frameCount=\"0\" value=\"00000000\" status=\"increment\"/>"
    "<LtcChange frameCount=\"0\" value=\"00000000\" status=\"end\"/>"
    "</LtcChangeTable>"
    "<CreationDate value=\"2026-01-01T00:00:00Z\"/>"
    "<UserBits value=\"00000000\"/>"
    "<KeyFrame><KeyFrameItem frameCount=\"0\"/></KeyFrame>"
    "<VideoUmidChangeTable>"
    "<UmidChange frameCount=\"0\" value=\"060A2B340101010501010D43130000000000000000000000000000000000000000\"/>"
    "</VideoUmidChangeTable>"
    "<AudioUmidChangeTable>"
    "<UmidChange frameCount=\"0\" value=\"060A2B340101010501010D43130000000000000000000000000000000000000000\"/>"
    "</AudioUmidChangeTable>"
    "<KlvPacketTable><KlvPacket frameCount=\"0\" key=\"060E2B34010101050301022001000000\" status=\"spot\"/>"
    "</KlvPacketTable>"
    "<VideoFormat>"
    "<VideoRecPort port=\"DIRECT\"/>"
    "<VideoFrame videoCodec=\"MPEG2HD422_422P@HL\" captureFps=\"29.97i\" formatFps=\"29.97i\"/>"
    "<VideoLayout pixel=\"1920\" numOfVerticalLine=\"1080\" aspectRatio=\"16:9\"/>"
    "</VideoFormat>"
    "<AudioFormat numOfChannel=\"4\">"
    "<AudioRecPort port=\"DIRECT\" audioCodec=\"LPCM24\" trackDst=\"CH1\"/>"
    "<AudioRecPort port=\"DIRECT\" audioCodec=\"LPCM24\" trackDst=\"CH2\"/>"
    "<AudioRecPort port=\"DIRECT\" audioCodec=\"LPCM24\" trackDst=\"CH3\"/>"
    "<AudioRecPort port=\"DIRECT\" audioCodec=\"LPCM24\" trackDst=\"CH4\"/>"
    "</AudioFormat>"
    "<SubStream codec=\"MPEG4SP\" position=\"0\" duration=\"0\"/>"
    "<Device manufacturer=\"\" modelName=\"\" serialNo=\"\"><Component name=\"Multiplexer\" version=\"7.5.0\"/></Device>"
    "<Creator name=\"\"/>"
    "<Title usAscii=\"\" xml:lang=\"en\"><Text><![CDATA[]]></Text></Title>"
    "<Description><![CDATA[]]></Description>"
    "</NonRealTimeMeta>";

const char kXMLPackPlaceholderText[] = "TEST TEST TEST TEST TEST TEST TEST TEST TEST TEST TEST TEST ";

int32_t CXMLPackDocument::Load(const char* text) {
  XMLParseInfo info = xml_default_parse_info_copy();
  const char* end = LoadRoot(text, &info);
  // Called on success too, since merging does nothing when no error is recorded.
  xml_merge_default_parse_error(info);
  if (end == nullptr) return -1;
  loaded_ = true;
  return 0;
}

void CXMLPackDocument::Clear() {
  // CopyFrom and DeepCopyFrom reach this through the virtual Clear, so after copying another node
  // in, the title and description are not found until the next Load.
  loaded_ = false;
  CXMLNode::Clear();
}

CXMLNode* CXMLPackDocument::GetTitle() const {
  return loaded_ ? FindDescendant("Title") : nullptr;
}

CXMLNode* CXMLPackDocument::GetDescription() const {
  return loaded_ ? FindDescendant("Description") : nullptr;
}

// Renders the whole text just to measure it, so each call costs as much as a serialization.
int32_t CXMLPackDocument::GetSize(uint64_t* size) const {
  if (size == nullptr) return kMXFBadArgument;
  *size = GetXML(&xml_default_write_options).size();
  return 0;
}

int32_t CXMLPackDocument::Serialize(uint8_t* buffer, uint64_t capacity, uint64_t* size) const {
  if (buffer == nullptr || size == nullptr) return kMXFBadArgument;
  const std::string text = GetXML(&xml_default_write_options);
  // Checked before the copy, so on failure both buffer and *size keep their contents.
  if (text.size() > capacity) return -1;
  std::memcpy(buffer, text.data(), text.size());
  *size = text.size();
  return 0;
}

int32_t CXMLPackDocument::SetDescription(const std::string& text) {
  const CXMLNode* description = GetDescription();
  // Only direct children are searched, which fits the built-in text, where the section lies right
  // below Description.
  CXMLNode* section = description != nullptr ? description->FindChild("#CDATA") : nullptr;
  if (section == nullptr) return -1;
  section->SetValue(text);
  return 0;
}

int32_t CXMLPackDocument::SetTitle(const std::string& title, std::string* alias) {
  const CXMLNode* element = GetTitle();
  if (element == nullptr) return -1;
  CXMLAttribute* ascii = element->FindAttribute("usAscii");
  // Searches deeper than SetDescription does, because in the built-in text the section lies inside
  // a Text element below Title.
  CXMLNode* section = element->FindDescendant("#CDATA");
  // Both targets are known before either is written, so the attribute and the section cannot end
  // up with different titles.
  if (ascii == nullptr || section == nullptr) return -1;
  if (alias != nullptr && alias->empty()) *alias = title;
  ascii->SetValue(title);
  section->SetValue(title);
  return 0;
}

CXMLPack::CXMLPack(CKLVObject* parent) : CKLVObject(parent) {}

CXMLPack::CXMLPack(const uint8_t* key, CKLVObject* parent) : CKLVObject(key, parent) {
  // Has to come first: the setters below find nothing until a load has succeeded.
  document_.Load(kXMLPackBuiltInDocument);
  document_.SetDescription(kXMLPackPlaceholderText);
  std::string alias;
  document_.SetTitle(kXMLPackPlaceholderText, &alias);
}

// Stores the rendered size as the value length, which Write later relies on; call it again after
// editing the document.
void CXMLPack::Prepare() {
  uint64_t length = 0;
  document_.GetSize(&length);
  SetValueLength(length);
}

void CXMLPack::CalcSize(bool /*reset*/) {
  SetTotalSize(0);
  // Sets the value length that the sum below uses. With 20 bytes of key and length and a text of
  // 1000 bytes, the total is 1020.
  Prepare();
  SetTotalSize(KeyAndLengthSize() + GetValueLength());
}

int32_t CXMLPack::Write(CBaseStream* stream) {
  int32_t result = CKLVObject::Write(stream);
  if (result < 0) return result;
  // Sized by the stored length, not by the current text. If 1000 was stored and the text has grown
  // to 1010, Serialize returns -1; if it has shrunk to 990, the size check below fails. By then
  // the base class has already written its part.
  std::vector<uint8_t> buffer(GetValueLength());
  uint64_t size = 0;
  result = document_.Serialize(buffer.data(), buffer.size(), &size);
  if (result < 0) return result;
  // The length already written must describe exactly these bytes.
  if (size != GetValueLength()) return kMXFWriteError;
  return stream->WriteBytes(buffer.data(), size);
}

int32_t xml_trace(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  // The result is held so that va_end runs before returning; it is the number of characters
  // printed, or negative on an output error.
  const int32_t result = std::vfprintf(stdout, format, arguments);
  va_end(arguments);
  return result;
}
