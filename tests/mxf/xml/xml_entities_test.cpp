// The entity table, its conversions both ways and its refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "mxf/xml/xml_entities.h"
#include "mxf/xml/xml_text.h"

namespace {

// The length is passed separately, not measured, so that a test can state one that disagrees with
// the reference.
XMLEntity Entity(char c, const char* reference, int32_t length) {
  XMLEntity entity;
  entity.character = c;
  std::snprintf(entity.reference, sizeof(entity.reference), "%s", reference);
  entity.reference_length = length;
  return entity;
}

TEST(XMLEntities, DefaultTableInOrder) {
  ASSERT_EQ(xml_default_entities.Size(), 5u);
  const char characters[] = "&\"'<>";
  const char* references[] = {"&amp;", "&quot;", "&apos;", "&lt;", "&gt;"};
  for (int i = 0; i < 5; ++i) {
    const XMLEntity* entity = xml_default_entities.FindByChar(characters[i]);
    ASSERT_NE(entity, nullptr);
    EXPECT_STREQ(entity->reference, references[i]);
    // Both lookups must return the same entry, compared by address. A reference matches only as a
    // whole and in its exact case, as the last two checks show.
    EXPECT_EQ(xml_default_entities.FindByReference(references[i]), entity);
  }
  EXPECT_EQ(xml_default_entities.FindByChar('a'), nullptr);
  EXPECT_EQ(xml_default_entities.FindByReference("&am"), nullptr);
  EXPECT_EQ(xml_default_entities.FindByReference("&AMP;"), nullptr);
}

TEST(XMLEntities, EncodeAndDecode) {
  EXPECT_EQ(xml_encode("a<b>&\"'c"), "a&lt;b&gt;&amp;&quot;&apos;c");
  EXPECT_EQ(xml_encode("plain"), "plain");
  EXPECT_EQ(xml_encode(""), "");
  // Counts the characters that need a reference, here the two angle brackets and the ampersand,
  // not the length gained.
  EXPECT_EQ(xml_default_entities.CountEncodable("a<b>&"), 3);
  // Decoded text is padded with NUL to the input's length + 1.
  EXPECT_EQ(xml_decode("&lt;x&gt;"), std::string("<x>\0\0\0\0\0\0\0", 10));
  EXPECT_EQ(xml_decode(""), std::string(1, '\0'));
  // Decoding makes a single pass: the ampersand it produces does not start a new reference with
  // the text behind it. The input has 8 characters, so the result has 9.
  EXPECT_EQ(xml_decode("&amp;lt;"), std::string("&lt;\0\0\0\0\0", 9));
  EXPECT_EQ(xml_decode("&am"), std::string("&am\0", 4));
  EXPECT_EQ(xml_decode(nullptr), std::string(1, '\0'));
}

TEST(XMLEntities, DecodeTurnsCharacterReferencesIntoUTF8) {
  // Going through c_str cuts the NUL padding off, so the cases can be compared with plain
  // literals.
  auto decoded = [](const char* text) { return std::string(xml_decode(text).c_str()); };
  EXPECT_EQ(decoded("caf&#233;"), "caf\xC3\xA9");
  // Covers results of one to four UTF-8 bytes. The literal is split before the A because a hex
  // escape would otherwise take it in as another digit.
  EXPECT_EQ(decoded("&#xE9;&#x20AC;&#x1F600;&#65;"), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "A");
  // What is no reference to an XML character stays as it is.
  for (const char* kept : {"&#0;", "&#xD800;", "&#x110000;", "&#xFFFF;", "&#31;", "&#X41;", "&#65", "&#;", "&#x"}) {
    EXPECT_EQ(decoded(kept), kept);
  }
  EXPECT_EQ(xml_decode("&#233;").size(), 7u);  // still one longer than the text
  char buffer[8];
  // The capacity includes the final NUL. One euro sign takes 3 bytes plus the NUL; a second would
  // need 7 in all, so decoding stops after the first and returns 3.
  EXPECT_EQ(xml_default_entities.DecodeInto("&#x20AC;&#x20AC;", buffer, 6), 3);  // a character fits whole or not at all
  EXPECT_STREQ(buffer, "\xE2\x82\xAC");
}

TEST(XMLEntities, RefusesEntriesThatCannotWork) {
  CXMLEntityTable table;
  EXPECT_FALSE(table.Add(Entity('x', "", 0)));       // would match everywhere
  EXPECT_FALSE(table.Add(Entity('x', "&x;", 0)));    // length disagrees
  EXPECT_FALSE(table.Add(Entity('x', "&x;", 4)));
  EXPECT_FALSE(table.Add(Entity('x', "&x;", 11)));
  // The length is right here, so it is the NUL character itself that is refused.
  EXPECT_FALSE(table.Add(Entity('\0', "&nul;", 5)));
  EXPECT_EQ(table.Size(), 0u);
  EXPECT_TRUE(table.Add(Entity('x', "&x;", 3)));
  EXPECT_TRUE(table.Add(Entity('y', "&tenchars;", 10)));
  // The longest accepted reference has 10 characters. The unfinished one at the end stays as text,
  // and the 15 input characters give a result of 16.
  EXPECT_EQ(table.Decode("&x;&tenchars;&x"), std::string("xy&x\0\0\0\0\0\0\0\0\0\0\0\0", 16));
  const XMLEntity entries[] = {Entity('a', "", 0), Entity('b', "&b;", 3)};
  // Building from an array skips entries that Add would refuse and keeps the rest, so the letter a
  // has no entry and passes through unchanged.
  const CXMLEntityTable built(entries);
  EXPECT_EQ(built.Size(), 1u);
  EXPECT_EQ(built.Encode("ab"), "a&b;");
}

TEST(XMLEntities, FirstEntryInTableOrderWins) {
  const XMLEntity entries[] = {Entity('a', "&a;", 3), Entity('a', "&other;", 7), Entity('b', "&a;", 3)};
  const CXMLEntityTable table(entries);
  // Encoding takes the first entry for a character and decoding the first for a reference. Both
  // letters therefore become the same text, which decodes to a only.
  EXPECT_EQ(table.Encode("ab"), "&a;&a;");
  EXPECT_EQ(table.Decode("&a;"), std::string("a\0\0\0", 4));
}

// One conversion into a fixed buffer. The capacity counts the final NUL.
struct IntoCase {
  const char* text;
  int32_t capacity;
  bool encode;
  const char* expected;
};

TEST(XMLEntities, IntoABufferNeverWritesHalfAReference) {
  // The full encoded text has 6 characters and needs 7 with its NUL. At 6 the last letter is
  // dropped; at 5 the reference no longer fits, so only the first letter remains.
  const IntoCase cases[] = {
      {"a<b", 64, true, "a&lt;b"},  {"a<b", 7, true, "a&lt;b"}, {"a<b", 6, true, "a&lt;"},
      {"a<b", 5, true, "a"},        {"a<b", 2, true, "a"},      {"a<b", 1, true, ""},
      {"", 8, true, ""},            {nullptr, 8, true, ""},     {"&lt;&gt;x", 64, false, "<>x"},
      {"&lt;&gt;x", 3, false, "<>"}, {"&lt;&gt;x", 1, false, ""}, {"&l", 8, false, "&l"},
  };
  for (const IntoCase& c : cases) {
    SCOPED_TRACE(std::string(c.text != nullptr ? c.text : "(null)") + " capacity " + std::to_string(c.capacity));
    // Four guard characters follow the capacity, so a write past it lands in the string and shows
    // up as a changed mark.
    std::string buffer(static_cast<size_t>(c.capacity) + 4, '#');
    const int32_t written = c.encode ? xml_default_entities.EncodeInto(c.text, buffer.data(), c.capacity)
                                     : xml_default_entities.DecodeInto(c.text, buffer.data(), c.capacity);
    EXPECT_EQ(written, static_cast<int32_t>(std::strlen(c.expected)));
    EXPECT_STREQ(buffer.c_str(), c.expected);
    EXPECT_EQ(buffer[static_cast<size_t>(c.capacity)], '#');  // nothing beyond the capacity
  }
  char untouched = '#';
  // With no room at all not even the NUL is written.
  EXPECT_EQ(xml_default_entities.EncodeInto("a", &untouched, 0), 0);
  EXPECT_EQ(untouched, '#');
  EXPECT_EQ(xml_default_entities.DecodeInto("a", nullptr, 8), 0);
}

// The expected text is a std::string because a NUL at its end can be part of the result.
struct RangeCase {
  const char* text;
  bool trim;
  char escape;
  std::string expected;
};

TEST(XMLText, SetRange) {
  // Without an escape character the result carries one NUL of padding, so three letters give a
  // length of 4. With one, the escapes are removed and no padding is added.
  const RangeCase cases[] = {
      {"abc", false, '\0', std::string("abc\0", 4)},
      {" abc ", true, '\0', std::string("abc\0", 4)},
      {"a\\bc", false, '\\', "abc"},
      {"a\\\\c", false, '\\', "a\\c"},  // an escaped escape remains once
      {"ab\\", false, '\\', "ab"},      // an escape ending the range is dropped
      {"\\", false, '\\', ""},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::string out = "old";
    const size_t length = std::strlen(c.text);
    xml_set_range(c.text, c.text + length, &out, c.trim, c.escape);
    EXPECT_EQ(out, c.expected);
  }
  std::string kept = "old";
  const char* blank = " \t ";
  xml_set_range(blank, blank + 3, &kept, true, '\\');
  EXPECT_EQ(kept, "old");  // an empty range changes nothing
  // A range whose end lies before its start counts as empty too, even without trimming.
  xml_set_range(blank + 2, blank, &kept, false, '\\');
  EXPECT_EQ(kept, "old");
}

TEST(XMLText, TrimTabsAndSpacesOnly) {
  std::string text = " \t\nx\n\t ";
  xml_trim_left(&text);
  // Trimming stops at the first line feed, so the tab and spaces go but the line feeds at both
  // ends remain.
  EXPECT_EQ(text, "\nx\n\t ");
  xml_trim_right(&text);
  EXPECT_EQ(text, "\nx\n");
  std::string blank = " \t ";
  xml_trim_left(&blank);
  EXPECT_EQ(blank, "");
}

}  // namespace
