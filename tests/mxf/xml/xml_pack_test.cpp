// The XML pack: its built-in document, title and description, and the KLV
// item it writes.
#include "mxf/xml/xml_pack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mxf/klv/base_stream.h"
#include "mxf/klv/ul_dictionary.h"
#include "mxf/xml/xml_options.h"
#include "tests/mxf/support/local_set_reader.h"

namespace {

// Held as a std::string so that comparisons include the length; NUL padding left on a value would
// make them fail.
const std::string kPlaceholder = kXMLPackPlaceholderText;

// Looks at any depth below the node, unlike FindChild, which sees direct children only. A missing
// section gives a marker text, so a check fails with a readable message instead of following a
// null pointer.
std::string CDATABelow(const CXMLNode* node) {
  const CXMLNode* section = node->FindDescendant("#CDATA");
  return section != nullptr ? section->GetValue() : "(none)";
}

// A pack ready to be sized and written: the profile 0 settings decide how many bytes the KLV
// length takes.
struct Pack {
  Pack() : pack(mxf_ul_by_name("XMLText"), nullptr) {
    const CMXFCodingSettings settings = hmtest::ProfileSettings(0);
    pack.SetCodingSettings(&settings);
  }
  CXMLPack pack;
};

TEST(XMLPack, BuiltInDocumentCarriesThePlaceholder) {
  EXPECT_EQ(std::string(kXMLPackPlaceholderText).size(), 60u);
  Pack p;
  CXMLPackDocument* document = p.pack.GetDocument();
  EXPECT_STREQ(p.pack.GetName(), "XMLText");
  EXPECT_STREQ(document->GetName().c_str(), "NonRealTimeMeta");
  // The pack's document is the root element itself, so it has neither a parent nor an owning
  // document.
  EXPECT_EQ(document->GetDocument(), nullptr);
  EXPECT_EQ(document->GetParent(), nullptr);
  ASSERT_NE(document->GetTitle(), nullptr);
  ASSERT_NE(document->GetDescription(), nullptr);
  EXPECT_STREQ(document->GetTitle()->GetName().c_str(), "Title");
  EXPECT_EQ(document->GetTitle()->FindAttribute("usAscii")->GetValue(), kPlaceholder);
  EXPECT_EQ(CDATABelow(document->GetTitle()), kPlaceholder);
  // The description's section must be a direct child, while the title's may lie deeper;
  // SetDescription and SetTitle follow the same rule.
  EXPECT_EQ(document->GetDescription()->FindChild("#CDATA")->GetValue(), kPlaceholder);
}

TEST(XMLPack, WritesOneKLVOfItsText) {
  Pack p;
  uint64_t text_size = 0;
  ASSERT_EQ(p.pack.GetDocument()->GetSize(&text_size), 0);
  // The sizes are calculated before they are read and before the pack is written.
  p.pack.CalcSize(true);
  EXPECT_EQ(p.pack.GetValueLength(), text_size);
  EXPECT_EQ(p.pack.GetTotalSize(), 16 + 4 + text_size);  // profile 0: 4-byte BER lengths
  const std::vector<uint8_t> bytes = hmtest::Serialise(p.pack);
  const std::vector<hmtest::KlvItem> items = hmtest::ParseKlvs(bytes);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].key, hmtest::Label("XMLText"));
  EXPECT_EQ(items[0].length, text_size);
  const std::string value(items[0].value.begin(), items[0].value.end());
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test: the value opens with a line break, then the root element.
  EXPECT_EQ(value.rfind("\r\n<NonRealTimeMeta ", 0), 0u);
  EXPECT_EQ(value, p.pack.GetDocument()->GetXML(&xml_default_write_options));
  EXPECT_EQ(value.find("<?xml"), std::string::npos);
  // Writing again gives the same bytes.
  EXPECT_EQ(hmtest::Serialise(p.pack), bytes);
}

TEST(XMLPack, WriteFailsCleanlyWithoutRoom) {
  Pack p;
  p.pack.CalcSize(true);
  CBaseStream stream;
  // One byte less than the pack needs, the tightest case that must fail.
  ASSERT_EQ(stream.Allocate(p.pack.GetTotalSize() - 1), 0);
  EXPECT_LT(p.pack.Write(&stream), 0);
  uint64_t size = 0;
  std::vector<uint8_t> small(10);
  EXPECT_EQ(p.pack.GetDocument()->Serialize(small.data(), small.size(), &size), -1);
  // After a failure the reported size is 0, not the size that would have been needed.
  EXPECT_EQ(size, 0u);
}

TEST(XMLPack, PackWithOnlyAParentHasNothingToSet) {
  // Built without a key, the pack has no title or description elements, so both setters return -1
  // and leave the alias alone.
  CXMLPack pack(nullptr);
  std::string alias;
  EXPECT_EQ(pack.GetDocument()->SetTitle("t", &alias), -1);
  EXPECT_EQ(pack.GetDocument()->SetDescription("d"), -1);
  EXPECT_EQ(alias, "");
}

TEST(XMLPack, SetTitleAndAlias) {
  Pack p;
  CXMLPackDocument* document = p.pack.GetDocument();
  // The alias is only filled when it is empty: this one survives the first call, and after the
  // clear it takes the new title.
  std::string alias = "kept";
  ASSERT_EQ(document->SetTitle("New title", &alias), 0);
  EXPECT_EQ(alias, "kept");
  // A title is stored twice, in the attribute and in the CDATA section, and both must change
  // together.
  EXPECT_EQ(document->GetTitle()->FindAttribute("usAscii")->GetValue(), "New title");
  EXPECT_EQ(CDATABelow(document->GetTitle()), "New title");
  alias.clear();
  ASSERT_EQ(document->SetTitle("Second", &alias), 0);
  EXPECT_EQ(alias, "Second");
  ASSERT_EQ(document->SetDescription("About it"), 0);
  EXPECT_EQ(document->GetDescription()->FindChild("#CDATA")->GetValue(), "About it");
}

TEST(XMLPack, SetTitleChangesNothingUnlessEveryPartIsThere) {
  CXMLPackDocument document;
  ASSERT_EQ(document.Load("<r><Title usAscii='a'><t>x</t></Title><Description><d/></Description></r>"), 0);
  std::string alias;
  EXPECT_EQ(document.SetTitle("new", &alias), -1);  // no CDATA section below the title
  // The old value is still there, with its NUL of padding, so SetTitle looks for every part before
  // it writes the first one.
  EXPECT_EQ(document.GetTitle()->FindAttribute("usAscii")->GetValue(), std::string("a\0", 2));
  EXPECT_EQ(alias, "");
  EXPECT_EQ(document.SetDescription("new"), -1);  // no CDATA section right below the description

  // The reverse case: the title now has its section but lacks the attribute, so the section must
  // keep its old text.
  ASSERT_EQ(document.Load("<r><Title><t><![CDATA[x]]></t></Title><Description><d><![CDATA[y]]></d></Description></r>"),
            0);
  EXPECT_EQ(document.SetTitle("new", &alias), -1);  // no usAscii attribute
  EXPECT_EQ(CDATABelow(document.GetTitle()), "x");
  EXPECT_EQ(alias, "");
  EXPECT_EQ(document.SetDescription("new"), -1);  // its CDATA section lies deeper
  EXPECT_EQ(CDATABelow(document.GetDescription()), "y");
}

TEST(XMLPack, LoadReportsFailureAndClearForgetsTheElements) {
  CXMLPackDocument document;
  EXPECT_EQ(document.Load("no element"), -1);
  EXPECT_EQ(document.Load("<r><a/b></r>"), -1);
  EXPECT_EQ(document.Load(nullptr), -1);
  // After failed loads there is no title to hand out.
  EXPECT_EQ(document.GetTitle(), nullptr);
  ASSERT_EQ(document.Load(kXMLPackBuiltInDocument), 0);
  ASSERT_NE(document.GetTitle(), nullptr);
  document.Clear();
  EXPECT_EQ(document.GetTitle(), nullptr);
  EXPECT_EQ(document.GetDescription(), nullptr);
  // A cleared document refuses to set anything until another load succeeds, and a null alias is
  // accepted on this path.
  EXPECT_EQ(document.SetTitle("t", nullptr), -1);
  EXPECT_EQ(document.SetDescription("d"), -1);
}

TEST(XMLPack, RemovedTitleOrDescriptionIsNotUsedAgain) {
  // Taking the elements out of the tree by any route must not leave the
  // document pointing at destroyed nodes.
  Pack p;
  CXMLPackDocument* document = p.pack.GetDocument();
  CXMLNode* title = document->GetTitle();
  ASSERT_NE(title, nullptr);
  // The node is destroyed here, so the local pointer must not be used afterwards; the document has
  // to notice that its title is gone.
  ASSERT_EQ(title->GetParent()->RemoveChild(title), 1);
  EXPECT_EQ(document->GetTitle(), nullptr);
  std::string alias;
  EXPECT_EQ(document->SetTitle("after", &alias), -1);
  EXPECT_EQ(alias, "");

  CXMLNode* description = document->GetDescription();
  ASSERT_NE(description, nullptr);
  description->GetParent()->RemoveChild(description);
  EXPECT_EQ(document->GetDescription(), nullptr);
  EXPECT_EQ(document->SetDescription("after"), -1);
  // Removing elements changes the text, so the size is calculated again before writing. The pack
  // still forms one KLV item.
  p.pack.CalcSize(true);
  EXPECT_EQ(hmtest::ParseKlvs(hmtest::Serialise(p.pack)).size(), 1u);

  // A subtree holding them, replaced by a copy: the copies are the ones set.
  CXMLPackDocument copied;
  ASSERT_EQ(copied.Load("<r><m><Title usAscii=''><t><![CDATA[x]]></t></Title></m></r>"), 0);
  CXMLNode* holder = copied.FindChild("m");
  CXMLNode other("m", "");
  other.AppendCopy(*copied.GetTitle());
  // Replaces the children of the holder, destroying the title the document knew. The next SetTitle
  // must find the copy in the tree.
  holder->DeepCopyFrom(other);
  ASSERT_EQ(copied.SetTitle("copy", &alias), 0);
  EXPECT_EQ(CDATABelow(holder->FindChild("Title")), "copy");
}

TEST(XMLPack, LoadRecordsItsErrorInTheDefaultRecordOnce) {
  // The default record is shared by the whole program, so it is saved here and put back at the
  // end. Only EXPECT is used in between, because a failing ASSERT would return before the restore.
  const XMLParseInfo saved = xml_default_parse_info;
  xml_default_parse_info.error = 0;
  CXMLPackDocument document;
  EXPECT_EQ(document.Load("<a/b>"), -1);
  EXPECT_EQ(xml_default_parse_info.error_code, XML_ERROR_EMPTY_TAG_NOT_CLOSED);
  EXPECT_EQ(xml_default_parse_info.error_message, "Element must be closed.");
  // On its own this text gives a different error, for its unterminated attribute name, but the
  // record keeps the first one until its error field is cleared.
  EXPECT_EQ(document.Load("<a y>t</a>"), -1);
  EXPECT_EQ(xml_default_parse_info.error_code, XML_ERROR_EMPTY_TAG_NOT_CLOSED);
  xml_default_parse_info = saved;
}

TEST(XMLPack, Trace) {
  testing::internal::CaptureStdout();
  // The result is the number of characters printed, the line feed included.
  EXPECT_EQ(xml_trace("%s=%d\n", "n", 42), 5);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "n=42\n");
}

}  // namespace
