// The reader over a table of texts: what it builds (written back on one
// line), where it stops and which error it records.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "mxf/xml/xml_document.h"
#include "mxf/xml/xml_node.h"
#include "mxf/xml/xml_options.h"
#include "mxf/xml/xml_pack.h"

namespace {

// Makes the results comparable: whatever quotes the source used, attribute values come out in
// double quotes, and special characters are encoded again with the default table.
constexpr XMLWriteOptions kOneLine{0, 1, '"', &xml_default_entities, 0};

// The text in a heap block of exactly its size, so a read past its NUL is
// caught by the address sanitizer.
class ExactText {
 public:
  // Copies by size and not up to the first NUL, because the UTF-16 cases hold zero bytes inside
  // the text. The extra byte is the string's own terminator.
  explicit ExactText(const std::string& text) : size_(text.size()), bytes_(new char[text.size() + 1]) {
    std::memcpy(bytes_.get(), text.c_str(), text.size() + 1);
  }
  const char* get() const { return bytes_.get(); }
  // Turns a position into the number the tables use. A null pointer gives -1; any other pointer
  // must lie inside this block, or the subtraction has no meaning.
  long Offset(const char* position) const { return position == nullptr ? -1 : position - bytes_.get(); }
  // Leaves the NUL out, so a read that uses up the whole text ends exactly at this offset.
  long Size() const { return static_cast<long>(size_); }

 private:
  size_t size_;
  std::unique_ptr<char[]> bytes_;
};

// The reader switches a case can change. The defaults decode references and treat a backslash as
// an escape, but neither trim nor force.
struct Flags {
  // Strips white space from both ends of element and attribute values. In TrimStripsValues only
  // the letter t is left of the element's text, its line feed gone as well.
  uint32_t trim = 0;
  uint32_t decode = 1;
  // Protects the next character, so an escaped less-than sign is text and does not open an
  // element; the backslash itself is dropped. NUL switches escaping off.
  char escape = '\\';
  // Lets a closing tag with the wrong name end the open element. ForceAcceptsMismatch reads the
  // very text that CloseTagMismatch refuses.
  uint32_t force = 0;
};

// One row of the tables: a text, the switches to read it with, and everything the reader must then
// report. A failing row has a null written, an end of -1 and an error code; a successful one has
// code 0 and an error offset of -1.
struct ReadCase {
  const char* label;
  // A std::string and not a pointer, because some rows contain NUL bytes and need their length
  // stated.
  std::string text;
  Flags flags;
  const char* written;  // the document on one line; null when the read fails
  // The -2 saves counting the characters of each accepted text; the test replaces it with the
  // text's size.
  long end;             // offset of the result; -2 for the end of the text
  uint32_t error_code;
  // Counted in bytes of the caller's text, before line ends are shortened or ISO-8859-1 is
  // converted. In LineEndsBeforeAnError two CR LF pairs count as 4 bytes, which puts the error at
  // 11.
  long error_offset;  // -1 when no error is recorded
};

// Builds a new record for each case. A record keeps its first error, so one shared between cases
// would carry an earlier failure into later rows. Fields not set here keep the defaults of
// XMLParseInfo.
XMLParseInfo InfoFor(const Flags& flags) {
  XMLParseInfo info;
  info.trim = flags.trim;
  info.decode = flags.decode;
  info.escape = flags.escape;
  info.force = flags.force;
  return info;
}

// Each row becomes a test of its own, so one failing text does not hide the others and can be run
// alone by its label.
class ReaderTable : public testing::TestWithParam<ReadCase> {};

// The label becomes part of the test's name, so it may hold only letters, digits and underscores
// and must be unique within its group. Two groups may use the same one, as ControlCharacter does.
std::string CaseName(const testing::TestParamInfo<ReadCase>& info) {
  return info.param.label;
}

TEST_P(ReaderTable, BuildsStopsAndReports) {
  const ReadCase& c = GetParam();
  // Lives until the end of the test, because both the result and the error position point into
  // this block.
  const ExactText text(c.text);
  XMLParseInfo info = InfoFor(c.flags);
  CXMLDocument document;
  const char* end = document.Load(text.get(), &info);
  // For the text of EmptyElement, which has 4 characters, -2 becomes 4, the offset of the NUL.
  const long expected_end = c.end == -2 ? text.Size() : c.end;
  EXPECT_EQ(text.Offset(end), expected_end);
  // After a failed read the tree is not compared, so what is left in the document is not fixed by
  // these rows.
  if (c.written != nullptr) {
    EXPECT_EQ(document.GetXML(&kOneLine), c.written);
  }
  EXPECT_EQ(info.error_code, c.error_code);
  // The flag and the code must agree: one set without the other fails the row.
  EXPECT_EQ(info.error != 0, c.error_code != 0);
  // The error position is held to the same block as the result. With no error it stays null, which
  // Offset turns into -1.
  EXPECT_EQ(text.Offset(info.error_position), c.error_offset);
}

// Can be declared without a value only because every member of Flags has an initialiser.
const Flags kDefault;
// The values follow the order of the members in Flags: trim, decode, escape, force. A new member
// in the middle would shift them all.
const Flags kForce{0, 1, '\\', 1};
const Flags kTrim{1, 1, '\\', 0};
// References stay as plain text when read, so their ampersand is encoded when written:
// NoDecodeKeepsReferences shows the doubled form.
const Flags kRaw{0, 0, '\\', 0};
const Flags kNoEscape{0, 1, '\0', 0};

// The error offset depends on the kind of error. An element left open is reported at its start,
// the innermost one first, so OpenAtEndIsRefused gives 3 and not 0. A wrong closing tag is
// reported just behind its bracket: in CloseTagMismatch it fills offsets 6 to 9 and the error
// stands at 10. An unterminated quoted value points at its opening quote. An element has a single
// text value, written after its children, which is why the text in BlankTextAroundChildren changes
// places.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderTable,
    testing::Values(
        ReadCase{"AttributesBothQuotesAndBare", "<a x='1' y >t</a>", kDefault, "<a x=\"1\" y=\"\" >t</a>", -2, 0, -1},
        ReadCase{"EmptyElement", "<a/>", kDefault, "<a/>", -2, 0, -1},
        ReadCase{"DecodedEmptyValueKeepsTheClosingTag", "<a></a>", kDefault, "<a></a>", -2, 0, -1},
        ReadCase{"UndecodedEmptyValueWritesEmptyTag", "<a></a>", kRaw, "<a/>", -2, 0, -1},
        ReadCase{"EntitiesDecodedAndEncoded", "<a>&lt;b&gt;</a>", kDefault, "<a>&lt;b&gt;</a>", -2, 0, -1},
        ReadCase{"EntitiesInAttributes", "<a x=\"&amp;&quot;\" y='&apos;'/>", kDefault,
                 "<a x=\"&amp;&quot;\" y=\"&apos;\" />", -2, 0, -1},
        ReadCase{"NoDecodeKeepsReferences", "<a>&lt;</a>", kRaw, "<a>&amp;lt;</a>", -2, 0, -1},
        ReadCase{"BackslashProtectsLessThan", "<a>x\\<y</a>", kDefault, "<a>x&lt;y</a>", -2, 0, -1},
        ReadCase{"NoEscapeKeepsBackslash", "<a>x\\y</a>", kNoEscape, "<a>x\\y</a>", -2, 0, -1},
        ReadCase{"TrimStripsValues", "<a x=' 1 '>  t \n</a>", kTrim, "<a x=\"1\" >t</a>", -2, 0, -1},
        ReadCase{"TrimWithNonAsciiBytes", "<a>\xC3\xA9 </a>", kTrim, "<a>\xC3\xA9</a>", -2, 0, -1},
        ReadCase{"UnquotedValue", "<a x=1 y=2>t</a>", kDefault, "<a x=\"1\" y=\"2\" >t</a>", -2, 0, -1},
        ReadCase{"CommentBeforeChild", "<a><!-- c --><b/></a>", kDefault, "<a><!-- c --><b/></a>", -2, 0, -1},
        ReadCase{"CDATAAnyCase", "<a><![cdata[x<&]]></a>", kDefault, "<a><![CDATA[x<&]]></a>", -2, 0, -1},
        ReadCase{"DeclarationBecomesDocumentChild", "<?xml version=\"1.0\"?><r/>", kDefault,
                 "<?xml version=\"1.0\" ?><r/>", -2, 0, -1},
        ReadCase{"CommentsAroundRoot", "<!--a--><r/><!--b-->", kDefault, "<!--a--><r/><!--b-->", -2, 0, -1},
        ReadCase{"ProcessingInstructionInElementMovesToDocument", "<a><?p?>t</a>", kDefault, "<?p?><a>t</a>", -2, 0,
                 -1},
        ReadCase{"TextAfterChildIsKept", "<a><b/>tail</a>", kDefault, "<a><b/>tail</a>", -2, 0, -1},
        ReadCase{"BlankTextAroundChildren", "<a>x\n\t<b/>\n</a>", kDefault, "<a><b/>x\n\t</a>", -2, 0, -1},
        ReadCase{"SpaceBeforeClosingBracket", "<a><b>t</b ></a\t>", kDefault, "<a><b>t</b></a>", -2, 0, -1},
        ReadCase{"OpenAtEndIsRefused", "<a><b>t", kDefault, nullptr, -1, XML_ERROR_ELEMENT_NOT_CLOSED, 3},
        ReadCase{"EmptyTagNotClosed", "<a/b>", kDefault, nullptr, -1, XML_ERROR_EMPTY_TAG_NOT_CLOSED, 3},
        ReadCase{"CloseTagMissing", "<a></a", kDefault, nullptr, -1, XML_ERROR_CLOSE_TAG_MISSING, 5},
        ReadCase{"CloseTagMismatch", "<a><b></c></a>", kDefault, nullptr, -1, XML_ERROR_CLOSE_TAG_MISMATCH, 10},
        ReadCase{"CloseTagPrefixIsAMismatch", "<ab></a>", kDefault, nullptr, -1, XML_ERROR_CLOSE_TAG_MISMATCH, 8},
        ReadCase{"ForceAcceptsMismatch", "<a><b></c></a>", kForce, "<a><b></b></a>", -2, 0, -1},
        ReadCase{"AttributeNameUnterminated", "<a y>t</a>", kDefault, nullptr, -1,
                 XML_ERROR_ATTRIBUTE_NAME_UNTERMINATED, 3},
        ReadCase{"NoElementAtAll", "just text", kDefault, nullptr, -1, XML_ERROR_NO_ELEMENT, 9},
        ReadCase{"OnlyAClosingTag", "</x>", kDefault, nullptr, -1, XML_ERROR_NO_ELEMENT, 0},
        // Nothing below reads past the text's NUL.
        ReadCase{"BackslashBeforeEnd", "<a>x\\", kDefault, nullptr, -1, XML_ERROR_ELEMENT_NOT_CLOSED, 0},
        ReadCase{"BackslashBeforeEndOfQuotedValue", "<a x=\"\\", kDefault, nullptr, -1, XML_ERROR_NOT_TERMINATED, 5},
        ReadCase{"UnquotedValueAtEnd", "<a x=1", kDefault, nullptr, -1, XML_ERROR_NOT_TERMINATED, 6},
        ReadCase{"NameAtEnd", "<abc", kDefault, nullptr, -1, XML_ERROR_NOT_TERMINATED, 0},
        ReadCase{"LessThanAtEnd", "<", kDefault, nullptr, -1, XML_ERROR_NOT_TERMINATED, 0},
        ReadCase{"CommentWhoseEndOverlapsItsStart", "<a><!-->x--></a>", kDefault, "<a><!-->x--></a>", -2, 0, -1},
        ReadCase{"CommentOfThreeDashes", "<a><!--->--></a>", kDefault, "<a><!--->--></a>", -2, 0, -1},
        ReadCase{"UnterminatedComment", "<a><!--x", kDefault, nullptr, -1, XML_ERROR_NOT_TERMINATED, 3},
        ReadCase{"ProcessingInstructionWithoutTarget", "<?>x?><r/>", kDefault, nullptr, -1, XML_ERROR_BAD_NAME, 2},
        ReadCase{"ProcessingInstructionAttributesStopAtItsEnd", "<?p a=\"1?><r b=\"2\"/>", kDefault,
                 "<?p a=\"1\" ?><r b=\"2\" />", -2, 0, -1},
        ReadCase{"ProcessingInstructionBareNameStopsAtItsEnd", "<?p a?><r b=\"2\"/>", kDefault,
                 "<?p a=\"\" ?><r b=\"2\" />", -2, 0, -1},
        ReadCase{"UnterminatedProcessingInstruction", "<?p a=\"1", kDefault, nullptr, -1, XML_ERROR_NOT_TERMINATED,
                 0},
        ReadCase{"EscapeBeforeEndOfCDATA", "<a><![CDATA[x\\", kDefault, nullptr, -1, XML_ERROR_NOT_TERMINATED, 3}),
    CaseName);

// Every malformed text gets an error code and no result.
INSTANTIATE_TEST_SUITE_P(
    Malformed, ReaderTable,
    testing::Values(
        ReadCase{"EmptyText", "", kDefault, nullptr, -1, XML_ERROR_NO_ELEMENT, 0},
        ReadCase{"OnlyWhiteSpace", " \n", kDefault, nullptr, -1, XML_ERROR_NO_ELEMENT, 2},
        ReadCase{"OnlyAComment", "<!--c-->", kDefault, nullptr, -1, XML_ERROR_NO_ELEMENT, 8},
        ReadCase{"OnlyADeclaration", "<?xml version=\"1.0\"?>", kDefault, nullptr, -1, XML_ERROR_NO_ELEMENT, 21},
        ReadCase{"BareInstruction", "<?>", kDefault, nullptr, -1, XML_ERROR_NOT_TERMINATED, 0},
        ReadCase{"CommentOfOneBracket", "<!-->", kDefault, nullptr, -1, XML_ERROR_NOT_TERMINATED, 0},
        ReadCase{"UTF16LittleEndianMark", std::string("\xFF\xFE<\0r\0/\0>\0", 10), kDefault, nullptr, -1,
                 XML_ERROR_UNSUPPORTED_ENCODING, 0},
        ReadCase{"UTF16BigEndianMark", std::string("\xFE\xFF\0<\0r\0/\0>", 10), kDefault, nullptr, -1,
                 XML_ERROR_UNSUPPORTED_ENCODING, 0},
        ReadCase{"DeclaredUTF16", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><r/>", kDefault, nullptr, -1,
                 XML_ERROR_UNSUPPORTED_ENCODING, 0},
        ReadCase{"DeclaredWindows1252", "<?xml version='1.0' encoding='windows-1252'?><r/>", kDefault, nullptr, -1,
                 XML_ERROR_UNSUPPORTED_ENCODING, 0},
        ReadCase{"UnclosedRoot", "<r><a/>", kDefault, nullptr, -1, XML_ERROR_ELEMENT_NOT_CLOSED, 0},
        ReadCase{"UnclosedRootWithText", "<r>t", kDefault, nullptr, -1, XML_ERROR_ELEMENT_NOT_CLOSED, 0},
        ReadCase{"SecondRoot", "<r/><s/>", kDefault, nullptr, -1, XML_ERROR_CONTENT_OUTSIDE_ROOT, 4},
        ReadCase{"SecondRootAfterComment", "<r/><!--c--> <s/>", kDefault, nullptr, -1,
                 XML_ERROR_CONTENT_OUTSIDE_ROOT, 13},
        ReadCase{"ClosingTagAfterRoot", "<r/></r>", kDefault, nullptr, -1, XML_ERROR_CONTENT_OUTSIDE_ROOT, 4},
        ReadCase{"TextAfterRoot", "<r/> x", kDefault, nullptr, -1, XML_ERROR_CONTENT_OUTSIDE_ROOT, 5},
        ReadCase{"TextBeforeRoot", " x<r/>", kDefault, nullptr, -1, XML_ERROR_CONTENT_OUTSIDE_ROOT, 1},
        ReadCase{"NameStartsWithDigit", "<1r/>", kDefault, nullptr, -1, XML_ERROR_BAD_NAME, 1},
        ReadCase{"EmptyName", "<>", kDefault, nullptr, -1, XML_ERROR_BAD_NAME, 1},
        ReadCase{"SpaceBeforeName", "< r/>", kDefault, nullptr, -1, XML_ERROR_BAD_NAME, 1},
        ReadCase{"ChildNameWithQuote", "<r><a\"b/></r>", kDefault, nullptr, -1, XML_ERROR_BAD_NAME, 4},
        ReadCase{"AttributeNameStartsWithDigit", "<r 1a='x'/>", kDefault, nullptr, -1, XML_ERROR_BAD_NAME, 3},
        ReadCase{"DuplicateAttribute", "<r a='1' a='2'/>", kDefault, nullptr, -1, XML_ERROR_DUPLICATE_ATTRIBUTE, 9},
        ReadCase{"UnterminatedCDATA", "<r><![CDATA[x</r>", kDefault, nullptr, -1, XML_ERROR_NOT_TERMINATED, 3},
        ReadCase{"UnterminatedQuotedValue", "<r a='1/>", kDefault, nullptr, -1, XML_ERROR_NOT_TERMINATED, 5},
        ReadCase{"UnterminatedCommentAfterRoot", "<r/><!--x", kDefault, nullptr, -1, XML_ERROR_NOT_TERMINATED, 4},
        ReadCase{"TextOnBothSidesOfAChild", "<r>x<a/>y</r>", kDefault, nullptr, -1, XML_ERROR_MIXED_CONTENT, 8},
        ReadCase{"TextOnBothSidesOfAnInstruction", "<r>x<?p?>y</r>", kDefault, nullptr, -1,
                 XML_ERROR_MIXED_CONTENT, 9},
        ReadCase{"UnknownEntity", "<r>&nbsp;</r>", kDefault, nullptr, -1, XML_ERROR_BAD_REFERENCE, 3},
        ReadCase{"UnknownEntityInInstruction", "<?p a='&l'?><r/>", kDefault, nullptr, -1, XML_ERROR_BAD_REFERENCE, 7},
        ReadCase{"BareAmpersand", "<r>a & b</r>", kDefault, nullptr, -1, XML_ERROR_BAD_REFERENCE, 3},
        ReadCase{"InvalidUTF8", "<r>\xC3</r>", kDefault, nullptr, -1, XML_ERROR_BAD_CHARACTER, 3},
        ReadCase{"Latin1BytesUndeclared", "<r>caf\xE9</r>", kDefault, nullptr, -1, XML_ERROR_BAD_CHARACTER, 6},
        ReadCase{"ControlCharacter", "<r>\x01</r>", kDefault, nullptr, -1, XML_ERROR_BAD_CHARACTER, 3},
        ReadCase{"Latin1ControlCharacter", "<?xml version='1.0' encoding='ISO-8859-1'?><r>\x01</r>", kDefault,
                 nullptr, -1, XML_ERROR_BAD_CHARACTER, 46},
        ReadCase{"DoctypeAfterRoot", "<r/><!DOCTYPE r>", kDefault, nullptr, -1, XML_ERROR_CONTENT_OUTSIDE_ROOT, 4},
        ReadCase{"DoctypeInsideElement", "<r><!DOCTYPE r></r>", kDefault, nullptr, -1, XML_ERROR_BAD_NAME, 4},
        ReadCase{"DoctypeUnterminated", "<!DOCTYPE r [<!ELEMENT r ANY>", kDefault, nullptr, -1,
                 XML_ERROR_NOT_TERMINATED, 0},
        ReadCase{"DoctypeQuoteUnterminated", "<!DOCTYPE r SYSTEM \"r.dtd><r/>", kDefault, nullptr, -1,
                 XML_ERROR_NOT_TERMINATED, 0},
        ReadCase{"DoctypeWithoutName", "<!DOCTYPE><r/>", kDefault, nullptr, -1, XML_ERROR_BAD_NAME, 9},
        ReadCase{"LowerCaseDoctype", "<!doctype r><r/>", kDefault, nullptr, -1, XML_ERROR_BAD_NAME, 1},
        // An entity the internal subset declares is not expanded.
        ReadCase{"DeclaredEntityIsNotExpanded", "<!DOCTYPE r [<!ENTITY e 'x'>]><r>&e;</r>", kDefault, nullptr, -1,
                 XML_ERROR_BAD_REFERENCE, 33}),
    CaseName);

// A document type declaration is read over and leaves no node, so it is missing from the written
// text. The reader has to find its true end: in InternalSubset the closing brackets inside a
// quoted value, a comment and an instruction do not count, nor do the quote characters in the
// comment. In NestedBrackets the inner section closes before the subset does.
INSTANTIATE_TEST_SUITE_P(
    DocumentTypes, ReaderTable,
    testing::Values(
        ReadCase{"External", "<!DOCTYPE r SYSTEM \"http://example.invalid/r.dtd\"><r/>", kDefault, "<r/>", -2, 0, -1},
        ReadCase{"Public", "<?xml version=\"1.0\"?>\n<!DOCTYPE r PUBLIC '-//X//DTD r//EN' 'r.dtd'>\n<r/>", kDefault,
                 "<?xml version=\"1.0\" ?><r/>", -2, 0, -1},
        ReadCase{"InternalSubset",
                 "<!--a--><!DOCTYPE r [\n<!ELEMENT r (#PCDATA)>\n<!ENTITY e \"a]>b\">\n<!-- ]> ' \" -->\n"
                 "<?pi ]>?>\n<!ATTLIST r a CDATA #IMPLIED>\n]>\n<r a='1'>t</r>",
                 kDefault, "<!--a--><r a=\"1\" >t</r>", -2, 0, -1},
        ReadCase{"NestedBrackets", "<!DOCTYPE r [<![INCLUDE[<!ELEMENT r ANY>]]>]><r/>", kDefault, "<r/>", -2, 0,
                 -1}),
    CaseName);

// Valid numbers become UTF-8. Numbers that are no XML character, such as zero, a surrogate or a
// value past 10FFFF, stop the read at the ampersand, offset 3 in most rows; xml_decode leaves such
// references in place instead. HugeValue has far more digits than an integer holds, so the number
// must not wrap round to a valid one.
INSTANTIATE_TEST_SUITE_P(
    CharacterReferences, ReaderTable,
    testing::Values(
        ReadCase{"Decimal", "<r>caf&#233;</r>", kDefault, "<r>caf\xC3\xA9</r>", -2, 0, -1},
        ReadCase{"HexInAttribute", "<r a='&#xE9;&#x1F600;&#x10FFFF;'/>", kDefault,
                 "<r a=\"\xC3\xA9\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\" />", -2, 0, -1},
        ReadCase{"MarkupCharacters", "<r>&#60;&#38;&#x3E;</r>", kDefault, "<r>&lt;&amp;&gt;</r>", -2, 0, -1},
        // A reader would turn these into spaces or LF if written as they are.
        ReadCase{"LineBreaksInAttribute", "<r a='&#9;&#10;&#13;'/>", kDefault, "<r a=\"&#x9;&#xA;&#xD;\" />", -2,
                 0, -1},
        ReadCase{"CarriageReturnInText", "<r>a&#13;b</r>", kDefault, "<r>a&#xD;b</r>", -2, 0, -1},
        ReadCase{"Undecoded", "<r>&#233;</r>", kRaw, "<r>&amp;#233;</r>", -2, 0, -1},
        ReadCase{"Zero", "<r>&#0;</r>", kDefault, nullptr, -1, XML_ERROR_BAD_REFERENCE, 3},
        ReadCase{"ControlCharacter", "<r>&#1;</r>", kDefault, nullptr, -1, XML_ERROR_BAD_REFERENCE, 3},
        ReadCase{"Surrogate", "<r>&#xD800;</r>", kDefault, nullptr, -1, XML_ERROR_BAD_REFERENCE, 3},
        ReadCase{"NotACharacter", "<r>&#xFFFE;</r>", kDefault, nullptr, -1, XML_ERROR_BAD_REFERENCE, 3},
        ReadCase{"PastUnicode", "<r>&#x110000;</r>", kDefault, nullptr, -1, XML_ERROR_BAD_REFERENCE, 3},
        ReadCase{"HugeValue", "<r>&#99999999999999999999999;</r>", kDefault, nullptr, -1, XML_ERROR_BAD_REFERENCE,
                 3},
        ReadCase{"NoDigits", "<r>&#x;</r>", kDefault, nullptr, -1, XML_ERROR_BAD_REFERENCE, 3},
        ReadCase{"UpperCaseX", "<r>&#X41;</r>", kDefault, nullptr, -1, XML_ERROR_BAD_REFERENCE, 3},
        ReadCase{"HexDigitInDecimal", "<r>&#1a;</r>", kDefault, nullptr, -1, XML_ERROR_BAD_REFERENCE, 3},
        ReadCase{"NoSemicolon", "<r a='&#65'/>", kDefault, nullptr, -1, XML_ERROR_BAD_REFERENCE, 6}),
    CaseName);

// ISO-8859-1 is read as UTF-8, and the declaration then says so.
INSTANTIATE_TEST_SUITE_P(
    Encodings, ReaderTable,
    testing::Values(
        ReadCase{"Latin1", "<?xml version='1.0' encoding='ISO-8859-1'?><r a='\xE9'>caf\xE9 \xFF</r>", kDefault,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><r a=\"\xC3\xA9\" >caf\xC3\xA9 \xC3\xBF</r>", -2, 0,
                 -1},
        ReadCase{"Latin1OtherSpelling", "<?xml version=\"1.0\" encoding=\"latin1\" ?><r>\xC0</r>", kDefault,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><r>\xC3\x80</r>", -2, 0, -1},
        // Positions point into the caller's text, not into the converted one.
        ReadCase{"Latin1ErrorPosition", "<?xml version='1.0' encoding='l1'?><r>\xE9\xE9</s>", kDefault, nullptr, -1,
                 XML_ERROR_CLOSE_TAG_MISMATCH, 44},
        ReadCase{"UTF8Declared", "<?xml version='1.0' encoding='utf-8'?><r>\xC3\xA9</r>", kDefault,
                 "<?xml version=\"1.0\" encoding=\"utf-8\" ?><r>\xC3\xA9</r>", -2, 0, -1},
        ReadCase{"ByteOrderMark", "\xEF\xBB\xBF<r/>", kDefault, "<r/>", -2, 0, -1},
        // Line ends become LF, and literal white space in attribute values
        // spaces, as xmllint reads them.
        ReadCase{"LineEnds", "<r a='x\r\ny\tz'>a\r\nb\rc</r>", kDefault, "<r a=\"x y z\" >a\nb\nc</r>", -2, 0, -1},
        ReadCase{"LineEndsBeforeAnError", "<r>\r\n\r\n</s>", kDefault, nullptr, -1, XML_ERROR_CLOSE_TAG_MISMATCH, 11},
        ReadCase{"Latin1LineEnds", "<?xml version='1.0' encoding='latin1'?>\r\n<r>\xE9\r\n</s>", kDefault, nullptr,
                 -1, XML_ERROR_CLOSE_TAG_MISMATCH, 51}),
    CaseName);

TEST(XMLReader, Latin1PositionsPointIntoTheCallersText) {
  const ExactText text("<?xml version='1.0' encoding='ISO-8859-1'?><r>\xE9</r><!--\xE9-->");
  XMLParseInfo info;
  // A single node, not a document: its Load skips the declaration, reads one element and leaves
  // the comment behind it unread.
  CXMLNode node;
  // One element, then the position after it.
  EXPECT_EQ(text.Offset(node.Load(text.get(), &info)), 51);
  // Compared as a C string, since the decoded value is padded with NUL.
  EXPECT_STREQ(node.GetValue().c_str(), "\xC3\xA9");
}

TEST(XMLReader, KeepsTheFirstErrorOnly) {
  XMLParseInfo info;
  CXMLNode node;
  // This text must outlive the second load: the recorded position keeps pointing into it.
  const ExactText first("<a/b>");
  EXPECT_EQ(node.Load(first.get(), &info), nullptr);
  EXPECT_EQ(info.error_code, XML_ERROR_EMPTY_TAG_NOT_CLOSED);
  EXPECT_EQ(info.error_message, "Element must be closed.");
  const ExactText second("<a><b></c></a>");
  // The second load fails as well and returns null, but its own error, a mismatched closing tag,
  // is not recorded. Code and position remain those of the first text.
  EXPECT_EQ(node.Load(second.get(), &info), nullptr);
  EXPECT_EQ(info.error_code, XML_ERROR_EMPTY_TAG_NOT_CLOSED);
  EXPECT_EQ(first.Offset(info.error_position), 3);
}

TEST(XMLReader, NestingIsCappedWithAnError) {
  // For a depth of 2 this gives two opening tags followed by two closing ones, each element the
  // only child of the one around it.
  auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<e>";
    for (int i = 0; i < depth; ++i) text += "</e>";
    return text;
  };
  XMLParseInfo info;
  CXMLDocument deep_enough;
  // The exact limit is still accepted, and the next text shows that the limit is not simply
  // ignored.
  const ExactText ok(nested(kXMLMaxDepth));
  EXPECT_EQ(ok.Offset(deep_enough.Load(ok.get(), &info)), ok.Size());
  // The record is used again below. An error left in it would hide the one expected there.
  EXPECT_EQ(info.error, 0u);

  CXMLDocument too_deep;
  // Deep enough that reading by recursion without a cap could use up the stack, so the reader has
  // to refuse by counting.
  const ExactText bad(nested(100000));
  EXPECT_EQ(too_deep.Load(bad.get(), &info), nullptr);
  EXPECT_EQ(info.error_code, XML_ERROR_NESTING_TOO_DEEP);
  // Each opening tag has 3 characters, so the first element beyond the limit begins after
  // kXMLMaxDepth of them, and its start is the reported position.
  EXPECT_EQ(bad.Offset(info.error_position), 3 * kXMLMaxDepth);
}

TEST(XMLReader, CommentAndCDATAStayInTheirElement) {
  XMLParseInfo info;
  CXMLDocument document;
  const ExactText text("<a><!-- c --><b/></a>");
  ASSERT_NE(document.Load(text.get(), &info), nullptr);
  // The comment does not move up to the document, unlike a processing instruction found inside an
  // element. The ASSERT also guards the GetChild calls that follow.
  ASSERT_EQ(document.GetChildCount(), 1u);
  const CXMLNode* a = document.GetChild(0);
  // The comment counts as a child like any element and keeps its place before b.
  ASSERT_EQ(a->GetChildCount(), 2u);
  EXPECT_EQ(a->GetChild(0)->GetType(), XML_NODE_COMMENT);
  EXPECT_EQ(a->GetChild(0)->GetName(), "#COMMENT");
  EXPECT_EQ(a->GetChild(0)->GetValue(), " c ");
  EXPECT_EQ(a->GetChild(0)->GetParent(), a);
  // Nodes below the root also know the document that owns them, whatever their type.
  EXPECT_EQ(a->GetChild(0)->GetDocument(), &document);
  EXPECT_STREQ(a->GetChild(1)->GetName().c_str(), "b");
  EXPECT_EQ(a->GetChild(1)->GetParent(), a);
  EXPECT_EQ(a->GetChild(1)->GetDocument(), &document);
}

TEST(XMLReader, ValuesCarryTheirDecodingPadding) {
  XMLParseInfo info;
  CXMLNode node;
  const ExactText text("<a x=\"&lt;\">&amp;&amp;</a>");
  ASSERT_NE(node.Load(text.get(), &info), nullptr);
  // One character longer than the text, padded with NUL.
  EXPECT_EQ(node.GetValue(), std::string("&&\0\0\0\0\0\0\0\0\0", 11));
  // Attribute values follow the same rule: 4 characters of source give a value of 5.
  EXPECT_EQ(node.FindAttribute("x")->GetValue(), std::string("<\0\0\0\0", 5));
}

TEST(XMLReader, PackDocumentSkipsTheDeclaration) {
  CXMLPackDocument pack;
  // This Load returns 0 or -1 and not a position in the text.
  ASSERT_EQ(pack.Load("<?xml version=\"1.0\"?><r/>"), 0);
  EXPECT_STREQ(pack.GetName().c_str(), "r");
  // The pack document is the root element itself, so the declaration has no place in it and is
  // dropped. In a CXMLDocument it would be the first child.
  EXPECT_EQ(pack.GetChildCount(), 0u);
  EXPECT_EQ(pack.GetXML(&kOneLine), "<r/>");
}

TEST(XMLReader, DocumentLoadUsesItsOwnInfoWhenGivenNone) {
  CXMLDocument document;
  const ExactText text("<a><b></c></a>");
  // With a null record the error goes into the document's own, where the caller can read it
  // afterwards.
  EXPECT_EQ(document.Load(text.get(), nullptr), nullptr);
  EXPECT_EQ(document.GetParseInfo()->error_code, XML_ERROR_CLOSE_TAG_MISMATCH);
  document.GetParseInfo()->force = 1;
  // Cleared because a record holds on to its first error. With force now set, the text refused
  // above is accepted, which also shows that the document's own switches are used.
  document.GetParseInfo()->error = 0;
  EXPECT_NE(document.Load(text.get(), nullptr), nullptr);
}

TEST(XMLReader, LoadingAgainReplacesTheTree) {
  XMLParseInfo info;
  CXMLDocument document;
  ASSERT_NE(document.Load("<a/>", &info), nullptr);
  // The first tree is dropped before the second is kept; otherwise both roots would appear in the
  // output. Plain literals are enough here, as no positions are measured.
  ASSERT_NE(document.Load("<b/>", &info), nullptr);
  EXPECT_EQ(document.GetXML(&kOneLine), "<b/>");
}

}  // namespace
