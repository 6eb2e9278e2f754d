// The XML reader and writer against libxml2's xmllint: documents made by
// make_xml_documents.py read and written back have the canonical form of
// the original, and the XML pack's text holds the title and description
// that were set, as xmllint's XPath reads them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mxf/klv/ul_dictionary.h"
#include "mxf/xml/xml_document.h"
#include "mxf/xml/xml_options.h"
#include "mxf/xml/xml_pack.h"
#include "tests/common/test_support.h"
#include "tests/mxf/support/local_set_reader.h"

namespace {

// Checks XML text against an outside parser by way of files. The first test has a script fill a
// scratch directory with documents, loads each into a CXMLDocument, writes it back in two layouts
// and compares canonical forms. The second serialises a CXMLPack, splits the bytes into KLV items,
// saves the value as a file and queries it by XPath. Both rely on the helpers here to run xmllint
// and to check its exit code, and both skip when a needed tool is absent.
constexpr int kDocumentCount = 24;

// python3 is needed only to generate documents, so the pack test asks for xmllint alone.
bool HaveXmlTools() {
  return test::have_tool("xmllint") && test::have_tool("python3");
}

std::string ReadText(const std::string& path) {
  const std::vector<uint8_t> bytes = test::read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

void WriteText(const std::string& path, const std::string& text) {
  test::write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Canonical form; the writer puts a space after the last pseudo-attribute of
// a processing instruction ("<?p a="1" ?>"), which is how it lays them out.
std::string Canonical(const std::string& path, bool no_blanks) {
  // Canonical XML keeps white space between elements, so indentation counts as a difference unless
  // --noblanks drops blank text nodes while parsing.
  const test::CommandResult result = test::run_command(
      std::string("xmllint ") + (no_blanks ? "--noblanks " : "") + "--c14n " + test::shell_quote(path));
  EXPECT_EQ(result.exit_code, 0) << path;
  std::string text = result.output;
  // Erasing the space leaves the search index on the question mark, so exactly one space goes from
  // each match. Originals and rewritten files both pass through here, so an original that already
  // had the space still compares equal.
  for (size_t at = text.find(" ?>"); at != std::string::npos; at = text.find(" ?>", at)) text.erase(at, 1);
  return text;
}

std::string XPath(const std::string& path, const std::string& expression) {
  const test::CommandResult result =
      test::run_command("xmllint --xpath " + test::shell_quote(expression) + " " + test::shell_quote(path));
  EXPECT_EQ(result.exit_code, 0) << expression;
  std::string text = result.output;
  // Only the one newline that ends xmllint's output is removed; further line ends may belong to
  // the text and are left for StripLayout.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The writer's indentation around a text: CR, LF and TAB at both ends.
std::string StripLayout(const std::string& text) {
  // Spaces are kept, since they may be content. For LF, TAB, "abc", LF the first index is 2 and
  // the last 4, so 4 - 2 + 1 = 3 characters remain. Text of layout alone must return early,
  // because substr would throw on npos.
  const size_t first = text.find_first_not_of("\r\n\t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of("\r\n\t") - first + 1);
}

TEST(XMLXmllint, GeneratedDocumentsRoundTripToTheSameCanonicalForm) {
  if (!HaveXmlTools()) GTEST_SKIP() << "xmllint or python3 is missing";
  const std::string dir = test::scratch_dir();
  const test::CommandResult made = test::run_command(
      "python3 " + test::shell_quote(test::source_path("tests/interop/mxf/make_xml_documents.py")) + " " +
      test::shell_quote(dir) + " " + std::to_string(kDocumentCount));
  ASSERT_EQ(made.exit_code, 0);
  XMLWriteOptions one_line;
  one_line.line_breaks = 0;
  for (int index = 0; index < kDocumentCount; ++index) {
    char name[32];
    std::snprintf(name, sizeof(name), "/doc_%03d", index);
    const std::string original = dir + name + ".xml";
    SCOPED_TRACE(original);
    const std::string text = ReadText(original);
    CXMLDocument document;
    XMLParseInfo info;
    const char* end = document.Load(text.c_str(), &info);
    // Load gets no length, so stopping exactly at the terminator shows that the whole text was
    // consumed and not just a valid beginning.
    ASSERT_EQ(end, text.c_str() + text.size()) << "error " << info.error_code;
    const std::string expected = Canonical(original, false);
    // Two empty outputs would compare equal, so the reference must hold something first.
    ASSERT_FALSE(expected.empty());

    const std::string flat = dir + name + "_flat.xml";
    WriteText(flat, document.GetXML(&one_line));
    EXPECT_EQ(Canonical(flat, false), expected);

    // With line breaks and tabs the layout adds only blank text.
    const std::string laid_out = dir + name + "_laid_out.xml";
    WriteText(laid_out, document.GetXML(&xml_default_write_options));
    // The expected form kept its blanks while this side drops them, so the comparison also needs
    // originals without blank-only text nodes that xmllint would drop.
    EXPECT_EQ(Canonical(laid_out, true), expected);
  }
}

// An empty title means that nothing is set and the placeholder is expected; the description is
// then ignored. The label also names the output file.
struct PackCase {
  const char* label;
  std::string title;
  std::string description;
};

TEST(XMLXmllint, PackHoldsTheTitleAndDescriptionThatWereSet) {
  if (!test::have_tool("xmllint")) GTEST_SKIP() << "xmllint is missing";
  const std::string dir = test::scratch_dir();
  // A CDATA section ends at the first "]]>", so a text with that sequence cannot sit in a single
  // section; the cases put it at the start, middle and end, and twice in a row. The last literal
  // is split because a hex escape swallows every hex digit after it, and the "be" of "ber" would
  // be taken.
  const PackCase cases[] = {
      {"placeholder", "", ""},
      {"plain", "Evening news", "Cut for the late edition"},
      {"cdata_end", "a]]>b", "]]>"},
      {"cdata_ends_twice", "]]>]]>x]]", "x]]>]]>"},
      {"quotes_and_markup", "He said \"hi\" & 'bye' <b>", "<![CDATA[ nested ]]> & \"q\""},
      {"non_ascii", "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
       "\xC3\xBC"
       "ber \xE2\x82\xAC 5"},
  };
  for (const PackCase& c : cases) {
    SCOPED_TRACE(c.label);
    CXMLPack pack(mxf_ul_by_name("XMLText"), nullptr);
    const CMXFCodingSettings settings = hmtest::ProfileSettings(0);
    pack.SetCodingSettings(&settings);
    std::string title = kXMLPackPlaceholderText;
    std::string description = kXMLPackPlaceholderText;
    if (!c.title.empty()) {
      title = c.title;
      description = c.description;
      std::string alias;
      ASSERT_EQ(pack.GetDocument()->SetTitle(title, &alias), 0);
      ASSERT_EQ(pack.GetDocument()->SetDescription(description), 0);
    }
    const std::vector<uint8_t> bytes = hmtest::Serialise(pack);
    const std::vector<hmtest::KlvItem> items = hmtest::ParseKlvs(bytes);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].key, hmtest::Label("XMLText"));
    uint64_t text_size = 0;
    ASSERT_EQ(pack.GetDocument()->GetSize(&text_size), 0);
    ASSERT_EQ(bytes.size(), 16 + 4 + text_size);
    EXPECT_EQ(bytes[16], 0x83);  // 4-byte BER length of exactly the text
    // The low bits of 0x83 announce three length bytes, at offsets 17 to 19. A text of 1000 bytes
    // would give 83 00 03 E8.
    EXPECT_EQ(hmtest::BigEndian(bytes, 17, 3), text_size);

    const std::string path = dir + "/" + c.label + ".xml";
    test::write_file(path, items[0].value);
    EXPECT_EQ(test::run_command("xmllint --noout " + test::shell_quote(path)).exit_code, 0);
    // An unprefixed XPath name matches only elements in no namespace, hence local-name(). The
    // attribute gets no indentation, so it is compared without StripLayout.
    EXPECT_EQ(XPath(path, "string(/*[local-name()='NonRealTimeMeta']/*[local-name()='Title']/@usAscii)"),
              title);
    // string() joins all text and CDATA pieces below the node, so a text split over several
    // sections comes back whole.
    EXPECT_EQ(StripLayout(XPath(path, "string(//*[local-name()='Title']/*[1])")), title);
    EXPECT_EQ(StripLayout(XPath(path, "string(//*[local-name()='Description'])")), description);
  }
}

}  // namespace
