// The settings text file: tokens, comments, quoting, every key type, the
// limits of the text and of the targets, the writer and the argument reader.
#include "mux/engine/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mux/engine/muxer.h"
#include "tests/common/test_support.h"

namespace {

std::string text_of(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// A settings file made by the test in its own scratch folder.
std::string write_settings(const std::string& text, const std::string& name = "job.txt") {
  // The path is returned so that the caller decides what to read it with: the bare reader with its
  // own key table, or the muxer through JobRecords.
  std::string path = test::scratch_dir() + "/" + name;
  test::write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
  return path;
}

// Targets of every key type.
struct AllTypes {
  // These starting values differ from what the tests set, so a target that was skipped can be told
  // from one that was written.
  int32_t number = -7;
  uint16_t small = 9;
  char name[16] = "unset";
  float ratio = 0.0f;
  char list[3][kSettingValueSize] = {};

  // The rows point into this object, so it must stay alive and in place while the table is used.
  // The readers get a bare pointer with no count, so the row with the null name has to come last.
  // For the list, the size is that of all three slots together, not of one.
  std::vector<SettingKey> keys() {
    return {{"Number", &number, SettingType::kInteger, sizeof(number)},
            {"Small", &small, SettingType::kInteger, sizeof(small)},
            {"Name", name, SettingType::kString, sizeof(name)},
            {"Ratio", &ratio, SettingType::kFloat, sizeof(ratio)},
            {"List", list, SettingType::kStringList, sizeof(list)},
            {nullptr, nullptr, SettingType::kInteger, 0}};
  }
};

// The job records with a clip name that no setting may touch.
struct JobRecords {
  // Zeroed, so a number that no setting reached reads as 0; the test of an oversized text relies
  // on this.
  mxf_muxer_settings values{};
  std::unique_ptr<mux_settings_names> names = std::make_unique<mux_settings_names>();

  JobRecords() {
    // Names start as empty strings, which lets tests prove that a neighbouring name was left
    // alone.
    std::memset(names.get(), 0, sizeof(*names));
    std::strcpy(values.clip_name, "ABCDEF");
  }
  // Goes through the muxer, which brings its own job keys, instead of calling the reader with a
  // table. The muxer is new on each call but the records are not, so a second load writes over
  // what the first one left.
  int32_t load(const std::string& path) {
    std::unique_ptr<IMuxer> muxer(mxf_muxer_create());
    return muxer->load_settings_file(path.c_str(), &values, names.get());
  }
};

TEST(SettingsFileTest, EveryKeyTypeCommentsQuotesAndLineEnds) {
  AllTypes t;
  std::vector<SettingKey> keys = t.keys();
  // Key names match in any case. The equals sign must be a token of its own: "small=ignored" is
  // one unknown token and is skipped, and the real setting follows it. A comma separates tokens
  // like a blank does, so "one,List" is a value and the next key.
  std::string path = write_settings(
      "# first comment line\r\n"
      "NUMBER = -123456 ; comment after a value\r\n"
      "small=ignored small = 65535 | bar comment\r\n"
      "name = \"a b,c\tz\"\r\n"
      "Ratio\t=\t2.5 > arrow comment\r\n"
      "List = one,List = \"two words\"\n"
      "# List = never\n"
      ";List = never\n"
      "|List = never\n"
      ">List = never\n"
      "unknown tokens = 5 are skipped\n");
  ASSERT_EQ(read_settings_file(path.c_str(), keys.data()), 0);
  EXPECT_EQ(t.number, -123456);
  EXPECT_EQ(t.small, 65535);
  EXPECT_STREQ(t.name, "a b,c\tz");
  EXPECT_FLOAT_EQ(t.ratio, 2.5f);
  EXPECT_STREQ(t.list[0], "one");
  EXPECT_STREQ(t.list[1], "two words");
  // The two real values fill slots 0 and 1. Had a commented List line been read, its "never" would
  // have landed here.
  EXPECT_STREQ(t.list[2], "");
}

TEST(SettingsFileTest, CommentCharactersCutTokensButNotQuotedStrings) {
  AllTypes t;
  std::vector<SettingKey> keys = t.keys();
  // Inside a token, inside quotes, and a quote left open at a line end.
  std::string path = write_settings(
      "Name = abc#def Number = 1\n"
      "List = \"x;y\" List = \"#|>\" Number = 2\n"
      "Small = 3 List = \"open\n"
      "Number = 4\n");
  ASSERT_EQ(read_settings_file(path.c_str(), keys.data()), 0);
  EXPECT_STREQ(t.name, "abc");
  // The first list value was "x;y" in slot 0 and "#|>" went to slot 1. Number = 2 and Small = 3
  // then ended the run, so "open" went back to slot 0 and replaced "x;y".
  EXPECT_STREQ(t.list[0], "open");
  EXPECT_STREQ(t.list[1], "#|>");
  // Number = 1 is lost behind the # and 2 is overwritten. Getting 4 also shows that the open quote
  // stopped at its line end; otherwise this last setting would have become part of the string.
  EXPECT_EQ(t.number, 4);
  EXPECT_EQ(t.small, 3);
}

TEST(SettingsFileTest, JobKeysFillTheNamesAndValuesAndKeepTheClipName) {
  JobRecords r;
  std::string path = write_settings(
      "SrcFileName = /media/in/a.m2v\n"
      "srcfilename = \"/media/in/with space.wav\"\n"
      "DestFileName = out.mxf\n"
      "StatFileName = stat.txt\n"
      "SamplesTableFileName = table.txt\n"
      "profile = 3\n"
      "LiveMode = 1\n"
      "FileNumber = 65535\n");
  ASSERT_EQ(r.load(path), 0);
  EXPECT_STREQ(r.names->source[0], "/media/in/a.m2v");
  // The second line spells the key in lower case and still counts as the same list, so its value
  // takes the next slot.
  EXPECT_STREQ(r.names->source[1], "/media/in/with space.wav");
  EXPECT_STREQ(r.names->destination[0], "out.mxf");
  EXPECT_STREQ(r.names->statistics, "stat.txt");
  EXPECT_STREQ(r.names->samples_table, "table.txt");
  EXPECT_EQ(r.values.muxer_type, 3u);
  // LiveMode has no field of its own name: it is stored in the first reserved value, as Profile is
  // stored in muxer_type.
  EXPECT_EQ(r.values.reserved[0], 1u);
  EXPECT_EQ(r.values.clip_number, 65535);
  EXPECT_STREQ(r.values.clip_name, "ABCDEF");
}

// Any other known key in between sends the list back to slot 0, but old slots are not cleared: a
// and b fill 0 and 1, Profile ends the run, c replaces a, and b remains. The sources of one job
// therefore have to stand together.
TEST(SettingsFileTest, AListStartsAgainAfterAnotherKey) {
  JobRecords r;
  ASSERT_EQ(r.load(write_settings("SrcFileName = a SrcFileName = b Profile = 0 SrcFileName = c")), 0);
  EXPECT_STREQ(r.names->source[0], "c");
  EXPECT_STREQ(r.names->source[1], "b");
}

// Values are numbered from v0, so slot i must hold "v" and i, and the last of n values sits in
// slot n - 1.
std::string list_file(const char* key, int values) {
  std::string text;
  for (int i = 0; i < values; ++i) text += std::string(key) + " = v" + std::to_string(i) + "\n";
  return text;
}

TEST(SettingsFileTest, ListsHoldAsManyValuesAsTheirSlots) {
  JobRecords r;
  EXPECT_EQ(r.load(write_settings(list_file("SrcFileName", 50))), 0);
  EXPECT_STREQ(r.names->source[49], "v49");
  EXPECT_EQ(r.load(write_settings(list_file("DestFileName", 51))), 0);
  EXPECT_STREQ(r.names->destination[50], "v50");

  JobRecords over;
  // There are 50 source slots, so v0 to v49 fit and v50 makes the load fail. The destination list
  // has one slot more and fails at its 52nd value.
  EXPECT_EQ(over.load(write_settings(list_file("SrcFileName", 51))), kMuxFileError);
  EXPECT_STREQ(over.names->source[49], "v49");  // what was read before stays
  EXPECT_EQ(over.load(write_settings(list_file("DestFileName", 52))), kMuxFileError);
  EXPECT_STREQ(over.names->destination[50], "v50");
  EXPECT_EQ(over.names->statistics[0], '\0');  // nothing written past the list
}

TEST(SettingsFileTest, ValuesAreBoundedAndTerminated) {
  JobRecords r;
  // One character less than the slot leaves room for the terminating zero; the string one longer,
  // below, does not fit.
  std::string longest(kSettingValueSize - 1, 'n');
  ASSERT_EQ(r.load(write_settings("StatFileName = " + longest + " SrcFileName = " + longest)), 0);
  EXPECT_EQ(std::string(r.names->statistics), longest);
  EXPECT_EQ(std::string(r.names->source[0]), longest);

  std::string too_long(kSettingValueSize, 'x');
  EXPECT_EQ(r.load(write_settings("StatFileName = " + too_long)), kMuxFileError);
  EXPECT_EQ(r.load(write_settings("SrcFileName = " + too_long)), kMuxFileError);
  // The name from the first load is still complete, so a value that is too long is refused rather
  // than cut to fit.
  EXPECT_EQ(std::string(r.names->statistics), longest);
  EXPECT_EQ(r.names->samples_table[0], '\0');
}

TEST(SettingsFileTest, TextSizeLimitAndManyTokens) {
  // Exactly 60000 bytes with the setting at the very end is read.
  std::string tail = "Profile = 4";
  // The setting takes 11 bytes, so 59989 spaces before it make exactly 60000.
  std::string text(kSettingsFileMaxSize - tail.size(), ' ');
  text += tail;
  JobRecords r;
  ASSERT_EQ(r.load(write_settings(text)), 0);
  EXPECT_EQ(r.values.muxer_type, 4u);

  JobRecords over;
  EXPECT_EQ(over.load(write_settings(text + " ")), kMuxFileError);
  // The setting lies complete within the first 60000 bytes. A profile of 0 therefore shows that a
  // longer text is refused as a whole, not read up to the limit.
  EXPECT_EQ(over.values.muxer_type, 0u);

  // 1500 tokens before the settings.
  std::string many;
  for (int i = 0; i < 1500; ++i) many.append("t").append(std::to_string(i)).append(" ");
  JobRecords tokens;
  ASSERT_EQ(tokens.load(write_settings(many + "LiveMode = 1 Profile = 3")), 0);
  EXPECT_EQ(tokens.values.reserved[0], 1u);
  EXPECT_EQ(tokens.values.muxer_type, 3u);

  // The most tokens 60000 bytes can hold.
  std::string dense;
  while (dense.size() + 2 <= kSettingsFileMaxSize - tail.size() - 1) dense += "x ";
  // The loop stops at 59988 bytes, which is 29994 one-letter tokens. With the three tokens of the
  // setting the text is 59999 bytes long.
  JobRecords densest;
  ASSERT_EQ(densest.load(write_settings(dense + tail)), 0);
  EXPECT_EQ(densest.values.muxer_type, 4u);
}

TEST(SettingsFileTest, BadFilesFail) {
  struct Case {
    const char* text;
    const char* why;
  };
  // Unknown tokens are skipped, but once a known key is seen, an equals token and a valid value
  // must follow. Some texts begin with a good setting to show that it does not rescue a broken one
  // after it.
  const Case cases[] = {
      {"Profile 3", "no equals sign"},
      {"Profile == 3", "not the equals token"},
      {"LiveMode = 1 Profile", "key as the last token"},
      {"LiveMode = 1 Profile =", "key and equals as the last tokens"},
      {"Profile = 3x", "trailing characters"},
      {"Profile = ", "no value"},
      {"Profile = 2147483648", "above int32"},
      {"Profile = -2147483649", "below int32"},
      {"FileNumber = 65536", "above the clip number"},
      {"FileNumber = -1", "below the clip number"},
      {"LiveMode = \"\"", "empty number"},
  };
  for (const Case& c : cases) {
    // Fresh records per case, so nothing left by one text can hide the effect of the next.
    JobRecords r;
    EXPECT_EQ(r.load(write_settings(c.text)), kMuxFileError) << c.why;
    EXPECT_STREQ(r.values.clip_name, "ABCDEF") << c.why;
  }

  AllTypes t;
  std::vector<SettingKey> keys = t.keys();
  // 1e40 is above the largest float, about 3.4e38. "nan" is text that the C number functions
  // accept, yet it is refused here. 1.5 fails because an integer target takes no fraction.
  for (const char* text : {"Ratio = 1e40", "Ratio = nan", "Ratio = x", "Small = 1.5"}) {
    std::string path = write_settings(text);
    EXPECT_EQ(read_settings_file(path.c_str(), keys.data()), kMuxFileError) << text;
  }
}

TEST(SettingsFileTest, UnreadablePathsFailWithoutWaiting) {
  JobRecords r;
  std::string dir = test::scratch_dir();
  EXPECT_EQ(r.load(dir + "/missing.txt"), kMuxFileError);
  // A folder exists and can often be opened for reading, so a successful open alone must not count
  // as a readable file.
  EXPECT_EQ(r.load(dir), kMuxFileError);
  // A FIFO with no writer: refused at once instead of blocking or reading 0 bytes.
  std::string fifo = dir + "/settings.fifo";
  // The owner may read and write it, so the refusal comes from the kind of file and not from its
  // permissions.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(r.load(fifo), kMuxFileError);

  std::unique_ptr<IMuxer> muxer(mxf_muxer_create());
  EXPECT_EQ(muxer->load_settings_file(nullptr, &r.values, r.names.get()), kMuxFileError);
  // Missing records give their own code, unlike a missing path, which counts as a file error.
  EXPECT_EQ(muxer->load_settings_file("x", nullptr, r.names.get()), kMuxNullArgument);
  EXPECT_EQ(muxer->load_settings_file("x", &r.values, nullptr), kMuxNullArgument);
}

TEST(SettingsFileTest, WriterPrintsTheBannerAndOneLinePerKey) {
  JobRecords r;
  // List keys are printed with a fixed text in place of their values, so this name does not appear
  // in the expected output.
  std::strcpy(r.names->source[0], "in.m2v");
  std::strcpy(r.names->statistics, "with space.txt");
  r.values.muxer_type = 3;
  r.values.reserved[0] = 1;
  r.values.clip_number = 42;
  JobSettingKeys table = job_setting_keys(r.values, *r.names);
  std::string path = test::scratch_dir() + "/written.txt";
  ASSERT_EQ(write_settings_file(path.c_str(), table.keys), 0);
  // The banner lines start with #, so the reader takes them as comments when the file is loaded
  // again.
  std::string rule(79, '#');
  // Key names are padded to 28 characters. Strings are quoted even when empty, because a key with
  // nothing after the equals sign would fail to load; numbers are bare.
  EXPECT_EQ(text_of(test::read_file(path)),
            rule + "\n# Settings and input data\n" + rule +
                "\n"
                "SrcFileName                 = unknown type\n"
                "DestFileName                = unknown type\n"
                "StatFileName                = \"with space.txt\"\n"
                "SamplesTableFileName        = \"\"\n"
                "Profile                     = 3\n"
                "LiveMode                    = 1\n"
                "FileNumber                  = 42\n");

  // What it wrote reads back into fresh records.
  JobRecords back;
  ASSERT_EQ(back.load(path), 0);
  EXPECT_STREQ(back.names->statistics, "with space.txt");
  EXPECT_EQ(back.values.muxer_type, 3u);
  EXPECT_EQ(back.values.clip_number, 42);

  EXPECT_EQ(write_settings_file("", table.keys), kMuxFileError);
  EXPECT_EQ(write_settings_file(nullptr, table.keys), kMuxFileError);
  // The writer does not create missing folders.
  EXPECT_EQ(write_settings_file((test::scratch_dir() + "/no/such/dir.txt").c_str(), table.keys),
            kMuxFileError);
}

// Whatever string the writer accepts reads back equal; one it cannot write
// so is refused and the file is not touched.
TEST(SettingsFileTest, WrittenStringsReadBackEqualOrAreRefused) {
  struct Case {
    const char* value;
    bool writable;
  };
  // Quoting protects blanks, commas, equals signs and comment characters. A quote mark or a line
  // end would itself close the quoted string, so values holding one cannot be written.
  const Case cases[] = {
      {"plain", true},          {"", true},          {"with space", true}, {"semi;colon", true},
      {"hash#mark", true},      {"bar|and>arrow", true}, {"comma,here", true}, {"tab\there", true},
      {"=", true},              {"a = b", true},     {"; # | >", true},    {"quote\"mark", false},
      {"\"", false},            {"line\nend", false},  {"cr\rhere", false},
  };
  for (const Case& c : cases) {
    char name[64] = {};
    std::strcpy(name, c.value);
    const SettingKey keys[] = {{"Name", name, SettingType::kString, sizeof(name)},
                               {nullptr, nullptr, SettingType::kInteger, 0}};
    const std::string path = test::scratch_dir() + "/round_trip.txt";
    // Old content makes a refusal visible: the value has to be checked before the file is opened
    // for writing, or "old" would be gone.
    test::write_file(path, {'o', 'l', 'd'});
    if (!c.writable) {
      EXPECT_EQ(write_settings_file(path.c_str(), keys), kMuxFileError) << c.value;
      EXPECT_EQ(text_of(test::read_file(path)), "old") << c.value;
      continue;
    }
    ASSERT_EQ(write_settings_file(path.c_str(), keys), 0) << c.value;
    // Not empty at the start, so the case of the empty string passes only if the reader really
    // stores it.
    char back[64] = "unset";
    const SettingKey read_keys[] = {{"Name", back, SettingType::kString, sizeof(back)},
                                    {nullptr, nullptr, SettingType::kInteger, 0}};
    ASSERT_EQ(read_settings_file(path.c_str(), read_keys), 0) << c.value;
    EXPECT_STREQ(back, c.value);
  }
}

TEST(SettingsFileTest, ArgumentVectorsSetIntegersAndStringsOnly) {
  AllTypes t;
  std::vector<SettingKey> keys = t.keys();
  // The program name is skipped as an unknown token. Ratio and List are stepped over together with
  // their values, and Small after them is still set. The null pointer ends the vector.
  const char* args[] = {"prog", "number", "=", "12", "Name", "=", "clip", "Ratio", "=", "3.0",
                        "List", "=", "x", "Small", "=", "8", nullptr};
  ASSERT_EQ(read_settings_arguments(args, keys.data()), 0);
  EXPECT_EQ(t.number, 12);
  EXPECT_STREQ(t.name, "clip");
  EXPECT_EQ(t.small, 8);
  EXPECT_EQ(t.ratio, 0.0f);
  EXPECT_STREQ(t.list[0], "");

  EXPECT_EQ(read_settings_arguments(nullptr, keys.data()), kMuxFileError);
  // Ratio is not set from arguments, but it still needs an equals sign and a value after it. The
  // same holds for List below.
  const char* key_last[] = {"Number", "=", "1", "Ratio", nullptr};
  EXPECT_EQ(read_settings_arguments(key_last, keys.data()), kMuxFileError);
  const char* list_short[] = {"List", "=", nullptr};
  EXPECT_EQ(read_settings_arguments(list_short, keys.data()), kMuxFileError);
  // Three arguments are enough for a setting, so this fails only because the second one is not the
  // equals sign.
  const char* no_equals[] = {"Number", "5", "x", nullptr};
  EXPECT_EQ(read_settings_arguments(no_equals, keys.data()), kMuxFileError);
  const char* bad_number[] = {"Number", "=", "five", nullptr};
  EXPECT_EQ(read_settings_arguments(bad_number, keys.data()), kMuxFileError);
}

}  // namespace
