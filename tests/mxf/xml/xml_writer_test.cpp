// The writer's layout, its options, and the text of nodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "mxf/klv/ul_dictionary.h"
#include "mxf/xml/xml_document.h"
#include "mxf/xml/xml_node.h"
#include "mxf/xml/xml_options.h"
#include "mxf/xml/xml_pack.h"
#include "tests/common/test_support.h"

namespace {

// Trees built by hand or read by Load are written with different option records and compared with
// the exact text, byte for byte. Read loads one text and returns its last top-level node in the
// default layout; since Load replaces the document's former content, a caller can reuse one
// document and then inspect the last text loaded. Later tests also load the written text again, to
// show that what the writer drops or splits still reads back as expected. Where xmllint is
// installed, it gives a second opinion on whether the text is well-formed.
std::string Read(const char* text, CXMLDocument* document) {
  XMLParseInfo info;
  EXPECT_NE(document->Load(text, &info), nullptr) << text;
  return document->GetChild(document->GetChildCount() - 1)->GetXML(&xml_default_write_options);
}

TEST(XMLWriter, LayoutOfSmallTrees) {
  CXMLDocument document;
  // Single quotes are written as double ones, and an attribute without a value gets an empty one.
  EXPECT_EQ(Read("<a x='1' y >t</a>", &document), "\r\n<a x=\"1\" y=\"\" >t</a>");
  EXPECT_EQ(Read("<a/>", &document), "\r\n<a/>");
  // The loaded element has a tab before its end tag though it holds no text; the element "a" built
  // with AddChild in the next test has none.
  EXPECT_EQ(Read("<a><b/></a>", &document), "\r\n<a>\r\n\t<b/>\t</a>");
  EXPECT_EQ(Read("<?xml version=\"1.0\"?><r/>", &document), "\r\n<r/>");
  // A document's text starts with its first child, so the declaration stays first.
  EXPECT_EQ(document.GetXML(&xml_default_write_options), "<?xml version=\"1.0\" ?>\r\n<r/>");
  XMLWriteOptions indented;
  indented.depth = 1;
  // The depth applies to each top-level node, but the first still starts without a line break.
  EXPECT_EQ(document.GetXML(&indented), "\t<?xml version=\"1.0\" ?>\r\n\t<r/>");
}

TEST(XMLWriter, NestedElementsWithCRLFAndTabs) {
  CXMLNode root("r", "v");
  CXMLNode* a = root.AddChild("a", "");
  a->AddChild("b", "t")->AddAttribute("k", "1");
  a->AddChild("c", "");
  CXMLNode* d = root.AddChild("d", "");
  // AddChild makes an element, and SetType then turns it into a comment. The name "#COMMENT" is
  // not written.
  d->AddChild("#COMMENT", " note ")->SetType(XML_NODE_COMMENT);
  d->AddChild("#CDATA", "raw <")->SetType(XML_NODE_CDATA);
  // A node's own value comes after its children, which is why "v" stands last. An element that
  // holds only text, such as b, stays on one line.
  EXPECT_EQ(root.GetXML(&xml_default_write_options),
            "\r\n<r>"
            "\r\n\t<a>"
            "\r\n\t\t<b k=\"1\" >t</b>"
            "\r\n\t\t<c/></a>"
            "\r\n\t<d>"
            "\r\n\t\t<!-- note -->"
            "\r\n\t\t<![CDATA[raw <]]></d>"
            "\tv</r>");
  // The record's depth is where the first node starts; it is never changed.
  XMLWriteOptions indented;
  // Two tabs go before a and three before its children, since each level adds one to the starting
  // depth.
  indented.depth = 2;
  EXPECT_EQ(a->GetXML(&indented), "\r\n\t\t<a>\r\n\t\t\t<b k=\"1\" >t</b>\r\n\t\t\t<c/></a>");
  EXPECT_EQ(indented.depth, 2);
  // The other tests share this record, so a depth changed while writing would shift their layout.
  EXPECT_EQ(xml_default_write_options.depth, 0);
}

TEST(XMLWriter, Options) {
  CXMLNode node("n", "a<b");
  node.AddAttribute("k", "'q\"");
  XMLWriteOptions options;
  options.line_breaks = 0;
  // Both kinds of quote are encoded in an attribute, not only the one that encloses it.
  EXPECT_EQ(node.GetXML(&options), "<n k=\"&apos;q&quot;\" >a&lt;b</n>");
  options.quote = '\'';
  options.encode = 0;
  // With encoding off the value is written as it stands, even where it contains the enclosing
  // quote.
  EXPECT_EQ(node.GetXML(&options), "<n k=''q\"' >a<b</n>");
  options.encode = 1;
  // Without an entity table there is nothing to replace with, so encode = 1 gives the same text as
  // encode = 0.
  options.entities = nullptr;
  EXPECT_EQ(node.GetXML(&options), "<n k=''q\"' >a<b</n>");
  EXPECT_EQ(node.GetXML(nullptr), "<n k=\"&apos;q&quot;\" >a&lt;b</n>");
  // An attribute's text ends with a space, which is where the space before ">" in the tags comes
  // from.
  EXPECT_EQ(node.FindAttribute("k")->GetXML(nullptr), "k=\"&apos;q&quot;\" ");
}

TEST(XMLWriter, ProcessingInstructionsAndNulTerminatedStrings) {
  CXMLNode pi("style", "");
  pi.SetType(XML_NODE_PI);
  EXPECT_EQ(pi.GetXML(nullptr), "<?style?>");
  pi.AddAttribute("href", "s.css");
  EXPECT_EQ(pi.GetXML(nullptr), "<?style href=\"s.css\" ?>");
  CXMLNode padded(nullptr, nullptr);
  // The explicit length keeps the NUL inside the string, where a plain literal would end at it.
  // The writer stops there, so only "n" is written.
  padded.SetName(std::string("n\0junk", 6));
  padded.SetValue(std::string("\0junk", 5));
  // The value is empty up to its NUL, yet the element gets a start and an end tag, not the short
  // form <n/>.
  EXPECT_EQ(padded.GetXML(nullptr), "<n></n>");
}

TEST(XMLWriter, CDATAHoldingItsTerminatorIsSplit) {
  CXMLNode section("#CDATA", "a]]>b]]>");
  section.SetType(XML_NODE_CDATA);
  // Each "]]>" is cut after "]]": the section closes and a new one opens with ">". Two terminators
  // therefore give three sections, holding "a]]", ">b]]" and ">".
  EXPECT_EQ(section.GetXML(nullptr), "<![CDATA[a]]]]><![CDATA[>b]]]]><![CDATA[>]]>");
  CXMLDocument document;
  XMLParseInfo info;
  const std::string text = "<r>" + section.GetXML(nullptr) + "</r>";
  ASSERT_NE(document.Load(text.c_str(), &info), nullptr);
  // The text of the sections is joined again, so the split does not show to a caller.
  EXPECT_EQ(document.GetText(nullptr), "a]]>b]]>");
}

// XML 1.0 cannot carry control characters other than TAB, LF and CR, not
// even as character references: the writer drops them wherever it writes
// character data, so the text stays well-formed and reads back as written.
TEST(XMLWriter, ControlCharactersAreDroppedFromTheText) {
  // The literal is split before "b" because b is a hex digit and would become part of the \x7F
  // escape. DEL itself is allowed in XML 1.0 and stays.
  const std::string controls = "a\x01\x08\x0B\x0C\x0E\x1F\x7F" "b\t\n\rc";
  const std::string kept = "a\x7F" "b\t\n\rc";
  CXMLNode root("r", controls.c_str());
  root.AddAttribute("k", controls.c_str());
  root.AddChild("#COMMENT", controls.c_str())->SetType(XML_NODE_COMMENT);
  root.AddChild("#CDATA", controls.c_str())->SetType(XML_NODE_CDATA);
  root.AddChild("e", "\x01");  // nothing left: written as an empty element with a value
  XMLWriteOptions raw;
  raw.encode = 0;
  // The characters must go whether or not entities are encoded. The cast gives the null entry the
  // same type as the others, which the braced list needs.
  for (const XMLWriteOptions* options : {&xml_default_write_options, &raw, static_cast<XMLWriteOptions*>(nullptr)}) {
    const std::string text = root.GetXML(options);
    EXPECT_EQ(text.find_first_of("\x01\x08\x0B\x0C\x0E\x1F"), std::string::npos) << text;
    EXPECT_NE(text.find(kept), std::string::npos) << text;
  }

  CXMLPack pack(mxf_ul_by_name("XMLText"), nullptr);
  CXMLPackDocument* document = pack.GetDocument();
  std::string alias;
  // Only the ESC byte is a control character; the "[1m" after it is ordinary text and remains in
  // the title.
  ASSERT_EQ(document->SetTitle("News\x07 at\x1B[1m ten", &alias), 0);
  ASSERT_EQ(document->SetDescription(controls), 0);
  const std::string written = document->GetXML(&xml_default_write_options);
  uint64_t size = 0;
  ASSERT_EQ(document->GetSize(&size), 0);
  // The size has to count the bytes that are written, after the dropping, not the length of the
  // stored strings.
  EXPECT_EQ(size, written.size());

  CXMLPackDocument read;
  ASSERT_EQ(read.Load(written.c_str()), 0);
  // The title is held twice, in this attribute and in a CDATA section, and both must have lost the
  // control characters.
  EXPECT_STREQ(read.GetTitle()->FindAttribute("usAscii")->GetValue().c_str(), "News at[1m ten");
  EXPECT_EQ(read.GetTitle()->FindDescendant("#CDATA")->GetValue(), "News at[1m ten");
  // A CR in a CDATA section reads as LF, as in every XML reader.
  EXPECT_EQ(read.GetDescription()->FindChild("#CDATA")->GetValue(), "a\x7F" "b\t\n\nc");
  // Without layout (which the reader keeps as text) a second pass is the same text.
  XMLWriteOptions one_line;
  one_line.line_breaks = 0;
  const std::string flat = document->GetXML(&one_line);
  CXMLPackDocument reread;
  ASSERT_EQ(reread.Load(flat.c_str()), 0);
  // but for the CDATA section's CR, which reads as LF.
  std::string expected = flat;
  // With line breaks off the writer adds no CR of its own, so the ones replaced come from the
  // content.
  std::replace(expected.begin(), expected.end(), '\r', '\n');
  EXPECT_EQ(reread.GetXML(&one_line), expected);

  // The skip ends the test here, so without the tool the checks above still count and only the
  // outside check is left out.
  if (!test::have_tool("xmllint")) GTEST_SKIP() << "xmllint is missing";
  const std::string dir = test::scratch_dir();
  const std::pair<std::string, std::string> files[] = {{"/pack.xml", written},
                                                       {"/tree.xml", root.GetXML(&xml_default_write_options)}};
  for (const auto& [name, text] : files) {
    test::write_file(dir + name, std::vector<uint8_t>(text.begin(), text.end()));
    // Error output is joined to the normal output so that a failure shows what xmllint complained
    // about.
    const test::CommandResult check =
        test::run_command("xmllint --noout " + test::shell_quote(dir + name) + " 2>&1");
    EXPECT_EQ(check.exit_code, 0) << name << ": " << check.output;
  }
}

// The pack declares UTF-8: bytes that are not UTF-8, and the two
// non-characters, would make the document ill-formed wherever they stand.
TEST(XMLWriter, WhatUTF8DocumentsCannotHoldIsDropped) {
  // Each pair holds the bytes written and the bytes that must remain. Only the bad bytes go: E2
  // announces three bytes, but after 82 comes "b", so E2 82 is dropped and "b" stays. The overlong
  // pair C0 AF would decode to 2F, a slash that has a one-byte form. The last row keeps U+FFFD and
  // U+10FFFF, just beside the limits tested above it.
  const std::pair<std::string, std::string> cases[] = {
      {"a\x80" "b", "ab"},                             // stray continuation byte
      {"a\xE2\x82" "b", "ab"},                         // sequence cut short
      {"\xC0\xAF" "x\xE0\x80\xAF", "x"},                // overlong forms
      {"\xED\xA0\x80" "x", "x"},                       // surrogate
      {"\xEF\xBF\xBE" "x\xEF\xBF\xBF", "x"},            // U+FFFE, U+FFFF
      {"\xF4\x90\x80\x80" "x\xF8\x88\x80\x80\x80", "x"},  // past U+10FFFF, five bytes
      {"x\xF0\x9F\x98", "x"},                          // cut short by the end
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD\xF4\x8F\xBF\xBF\xC2\x85",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD\xF4\x8F\xBF\xBF\xC2\x85"},  // kept
  };
  CXMLNode root("r", nullptr);
  for (const auto& [written, kept] : cases) {
    root.AddChild("e", written.c_str())->AddAttribute("k", written.c_str());
    // Each case adds two children, e for the value and attribute and c for the section, so case i
    // is read back at 2 * i and 2 * i + 1.
    root.AddChild("c", nullptr)->AddChild("#CDATA", written.c_str())->SetType(XML_NODE_CDATA);
  }
  const std::string text = root.GetXML(nullptr);
  CXMLDocument document;
  XMLParseInfo info;
  ASSERT_NE(document.Load(text.c_str(), &info), nullptr) << text;
  const CXMLNode* read = document.FindChild("r");
  ASSERT_NE(read, nullptr);
  // Eight cases give 16 children. A wrong count stops the test before the loop indexes past the
  // end.
  ASSERT_EQ(read->GetChildCount(), 2 * std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const CXMLNode* element = read->GetChild(2 * i);
    const char* kept = cases[i].second.c_str();
    EXPECT_STREQ(element->GetValue().c_str(), kept) << i;
    EXPECT_STREQ(element->FindAttribute("k")->GetValue().c_str(), kept) << i;
    EXPECT_STREQ(read->GetChild(2 * i + 1)->FindChild("#CDATA")->GetValue().c_str(), kept) << i;
  }

  // Nor may a comment hold "--" or end in "-".
  CXMLNode comments("c", nullptr);
  for (const char* comment : {"a--b", "---", "-", "a-b-", "\xEF\xBF\xBF-"}) {
    comments.AddChild("#COMMENT", comment)->SetType(XML_NODE_COMMENT);
  }
  // A space goes between two hyphens and after a final one: "a--b" becomes "a- -b", and "---"
  // becomes "- - - ". In the last case U+FFFF is dropped, which leaves a single hyphen at the end
  // that still needs its space.
  EXPECT_EQ(comments.GetXML(nullptr), "<c><!--a- -b--><!--- - - --><!--- --><!--a-b- --><!--- --></c>");

  if (!test::have_tool("xmllint")) GTEST_SKIP() << "xmllint is missing";
  const std::string path = test::scratch_dir() + "/utf8.xml";
  // A document may have only one root element, so d encloses both trees; the declaration tells
  // xmllint to check the bytes as UTF-8.
  const std::string whole = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><d>" + text + comments.GetXML(nullptr) + "</d>";
  test::write_file(path, std::vector<uint8_t>(whole.begin(), whole.end()));
  const test::CommandResult check = test::run_command("xmllint --noout " + test::shell_quote(path) + " 2>&1");
  EXPECT_EQ(check.exit_code, 0) << check.output;
}

TEST(XMLWriter, Text) {
  CXMLDocument document;
  XMLParseInfo info;
  ASSERT_NE(document.Load("<?p?><r><!--c--><a>x&amp;y</a><b><![CDATA[<raw>]]></b>tail</r>", &info), nullptr);
  // The processing instruction is child 0, so the root element comes second.
  const CXMLNode* root = document.GetChild(1);
  // Children come before the node's own "tail". The value of a is encoded again on the way out,
  // while the CDATA text is given as it is; the comment adds nothing.
  EXPECT_EQ(root->GetText(nullptr), "x&amp;y<raw>tail");
  EXPECT_EQ(document.GetText(nullptr), "x&amp;y<raw>tail");
  XMLWriteOptions plain;
  plain.encode = 0;
  EXPECT_EQ(root->GetChildText("a", &plain), "x&y");
  EXPECT_EQ(root->GetChildText("b", &plain), "<raw>");
  // A child that does not exist gives an empty string, the same as one without text.
  EXPECT_EQ(root->GetChildText("missing", &plain), "");
  EXPECT_EQ(document.GetChild(0)->GetText(nullptr), "");  // the processing instruction
  EXPECT_EQ(root->GetChild(0)->GetText(nullptr), "");     // the comment
}

}  // namespace
