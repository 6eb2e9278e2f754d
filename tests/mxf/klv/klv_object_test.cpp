/*
 * Checks how single items and trees of items are sized, searched, changed and written. An item
 * needs its coding settings first, since they decide the width of its length field; CalcSize then
 * fixes the total size, and Write puts out key, length and value and pads up to that total.
 * Containers pass settings, sizing and writing on to their children in list order, and they own
 * those children. The tests compare whole byte runs, so a change in order or width shows up at
 * once.
 */
#include "mxf/klv/klv_object.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "mxf/klv/base_stream.h"
#include "mxf/klv/klv_coding.h"
#include "mxf/klv/mxf_errors.h"
#include "mxf/klv/ul_dictionary.h"

namespace {

const uint8_t* Label(const char* name) {
  return mxf_ul_by_name(name);
}

CMXFCodingSettings Profile(uint32_t profile) {
  CMXFCodingSettings settings;
  EXPECT_EQ(settings.SetProfile(profile, false), 0);
  return settings;
}

// An item whose value is a run of bytes, sized the usual way.
class RunItem : public CKLVObject {
 public:
  // The length is kept apart from the base class's value length, which stays unset until Prepare
  // copies it over.
  RunItem(const char* name, uint64_t length, CKLVObject* parent)
      : CKLVObject(Label(name), parent), length_(length) {}
  void Prepare() override { SetValueLength(length_); }
  // Prepare has to come first, because the total is built from the value length that it sets.
  void CalcSize(bool) override {
    Prepare();
    SetTotalSize(KeyAndLengthSize() + GetValueLength());
  }
  // The base class writes the key and length, then the value follows. WriteFill comes last because
  // it pads from the end of the value to the total size; each step's error is returned before the
  // next one writes.
  int32_t Write(CBaseStream* stream) override {
    int32_t result = CKLVObject::Write(stream);
    if (result < 0) return result;
    result = stream->WriteBytes(nullptr, length_);
    if (result < 0) return result;
    return WriteFill(stream);
  }

 private:
  uint64_t length_;
};

// Returns a copy of just the bytes written, so the result outlives the local stream and its size
// shows how much the item really wrote.
std::vector<uint8_t> WriteItem(CKLVObject& item, uint64_t capacity) {
  CBaseStream stream;
  EXPECT_EQ(stream.Allocate(capacity), 0);
  EXPECT_EQ(item.Write(&stream), 0);
  return std::vector<uint8_t>(stream.GetBuffer(), stream.GetBuffer() + stream.GetBytesWritten());
}

std::vector<uint8_t> Concat(const uint8_t* key, std::vector<uint8_t> rest) {
  std::vector<uint8_t> bytes(16 + rest.size());
  std::memcpy(bytes.data(), key, 16);
  std::copy(rest.begin(), rest.end(), bytes.begin() + 16);
  return bytes;
}

TEST(KLVObject, WritesKeyAndBerLength) {
  const CMXFCodingSettings settings = Profile(0);
  CKLVObject item(Label("PrimerPack"), nullptr);
  item.SetCodingSettings(&settings);
  EXPECT_STREQ(item.GetName(), "PrimerPack");
  item.SetValueLength(0x1234);
  EXPECT_EQ(WriteItem(item, 20), Concat(Label("PrimerPack"), {0x83, 0x00, 0x12, 0x34}));

  // The width can change between writes: the same value now takes 8 length bytes, with 0x87 in
  // front, and the item grows from 20 to 24 bytes.
  item.SetLengthSize(8);
  EXPECT_EQ(WriteItem(item, 24), Concat(Label("PrimerPack"), {0x87, 0, 0, 0, 0, 0, 0x12, 0x34}));

  item.SetLengthSize(4);
  const uint8_t uid_bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const MXF_UUID uid(uid_bytes);
  item.SetInstanceUID(&uid);
  // The instance UID follows the length as a local item: tag 0x3C0A, length 16, then the 16 bytes.
  // The length field still says 0x1234, so setting the UID does not adjust a value length set by
  // hand.
  std::vector<uint8_t> tail = {0x83, 0x00, 0x12, 0x34, 0x3C, 0x0A, 0x00, 0x10};
  for (uint8_t byte : uid_bytes) tail.push_back(byte);
  const std::vector<uint8_t> expected = Concat(Label("PrimerPack"), tail);
  EXPECT_EQ(WriteItem(item, 40), expected);
  item.CalcSize(true);
  // The base class counts the key, the length and the 20-byte UID item, but not the 0x1234 set by
  // hand. A class with a value of its own has to add it, as RunItem does.
  EXPECT_EQ(item.GetTotalSize(), 16u + 4 + 20);
}

TEST(KLVObject, WriteFailsWithoutRoomOrKey) {
  const CMXFCodingSettings settings = Profile(0);
  CKLVObject item(Label("PrimerPack"), nullptr);
  item.SetCodingSettings(&settings);
  CBaseStream small;
  // 18 bytes hold the 16-byte key but not the 4-byte length after it.
  ASSERT_EQ(small.Allocate(18), 0);
  EXPECT_EQ(item.Write(&small), kMXFWriteError);
  CBaseStream none;
  EXPECT_EQ(item.Write(&none), kMXFWriteError);

  // Without a key there is nothing to identify the item, which is reported with a different code
  // than a full stream.
  CKLVObject keyless(nullptr);
  keyless.SetCodingSettings(&settings);
  CBaseStream stream;
  ASSERT_EQ(stream.Allocate(64), 0);
  EXPECT_EQ(keyless.Write(&stream), kMXFNoObject);
}

TEST(KLVObject, FillPadsToTheTotalSize) {
  const CMXFCodingSettings settings = Profile(0);
  const uint8_t* fill_key = Label("Filler");
  struct Case {
    uint64_t extra;       // total size beyond the item's own triplet
    int64_t fill_length;  // -1: no fill item
  };
  // The item itself is 16 + 4 + 30 = 50 bytes, and a fill item spends 20 on its own key and
  // length. So 100 extra bytes give a fill value of 80, 21 give 1, and exactly 20 give a fill item
  // with an empty value.
  for (const Case c : {Case{0, -1}, Case{100, 80}, Case{20, 0}, Case{21, 1}}) {
    RunItem item("PrimerPack", 30, nullptr);
    item.SetCodingSettings(&settings);
    item.CalcSize(true);
    // The total is raised after CalcSize, which would otherwise overwrite it.
    item.SetTotalSize(item.GetTotalSize() + c.extra);
    const std::vector<uint8_t> bytes = WriteItem(item, 200);
    ASSERT_EQ(bytes.size(), item.GetTotalSize()) << c.extra;
    if (c.fill_length < 0) continue;
    const uint8_t* fill = bytes.data() + 50;
    EXPECT_EQ(std::memcmp(fill, fill_key, 16), 0);
    uint8_t ber[4];
    ASSERT_EQ(mxf_ber_encode(ber, static_cast<uint64_t>(c.fill_length), 4), 0);
    EXPECT_EQ(std::memcmp(fill + 16, ber, 4), 0) << c.extra;
  }
}

TEST(KLVObject, FillRefusesAGapTooSmallForAFillItem) {
  const CMXFCodingSettings settings = Profile(0);
  // Gaps of 1 to 19 bytes cannot hold the fill item's key and length. The largest case needs 50 +
  // 19 = 69 of the 100 bytes allocated, so the failure is not for want of room.
  for (uint64_t extra = 1; extra < 20; ++extra) {
    RunItem item("PrimerPack", 30, nullptr);
    item.SetCodingSettings(&settings);
    item.CalcSize(true);
    item.SetTotalSize(item.GetTotalSize() + extra);
    CBaseStream stream;
    ASSERT_EQ(stream.Allocate(100), 0);
    EXPECT_EQ(item.Write(&stream), kMXFWriteError) << extra;
  }
}

// Header partition-like tree: pack, then a container holding a plain set
// and a nested container.
struct Tree {
  // The root owns the whole tree. The raw pointers below it are borrowed and stay valid as long as
  // their node remains in the tree.
  CKLVObjectsContainer root{nullptr};
  CKLVObject* pack;
  CKLVObjectsContainer* metadata;
  CKLVObject* preface;
  CKLVObjectsContainer* package;
  CKLVObject* track;
  CKLVObject* identification;

  // Each child is given its parent in the constructor and is also handed to that parent's
  // AddChild; the first link does not put it in the child list.
  Tree() {
    root.SetName("HeaderPartition");
    pack = root.AddChild(std::make_unique<CKLVObject>(Label("HeaderPartitionPack"), &root));
    metadata = root.AddChild(std::make_unique<CKLVObjectsContainer>(&root));
    metadata->SetName("HeaderMetadata");
    preface = metadata->AddChild(std::make_unique<CKLVObject>(Label("PrefaceSet"), metadata));
    package =
        metadata->AddChild(std::make_unique<CKLVObjectsContainer>(Label("MaterialPackageSet"), metadata));
    track = package->AddChild(std::make_unique<CKLVObject>(Label("TrackSet"), package));
    identification = metadata->AddChild(std::make_unique<CKLVObject>(Label("IdentificationSet"), metadata));
  }
};

TEST(KLVObjectsContainer, FindsByPathKeyAndName) {
  Tree tree;
  EXPECT_EQ(tree.root.FindChildByPath("HeaderMetadata.PrefaceSet"), tree.preface);
  EXPECT_EQ(tree.root.FindChildByPath("HeaderMetadata.MaterialPackageSet.TrackSet"), tree.track);
  // Each part of a path must match a child of the node found so far. A missing or empty part ends
  // the search with null, while a wholly empty path names the starting container.
  EXPECT_EQ(tree.root.FindChildByPath("HeaderMetadata.Nothing.TrackSet"), nullptr);
  EXPECT_EQ(tree.root.FindChildByPath("HeaderMetadata..PrefaceSet"), nullptr);
  EXPECT_EQ(tree.root.FindChildByPath("HeaderMetadata."), nullptr);
  EXPECT_EQ(tree.root.FindChildByPath(""), &tree.root);

  // A child with a key is found by key whatever its name, and never by name
  // when its key differs.
  tree.preface->SetName("Renamed");
  EXPECT_EQ(tree.metadata->FindChild(Label("PrefaceSet"), "Other", false), tree.preface);
  EXPECT_EQ(tree.metadata->FindChild(Label("TrackSet"), "Renamed", false), nullptr);
  EXPECT_EQ(tree.metadata->FindChild(nullptr, "Renamed", false), tree.preface);

  UL track_key(Label("TrackSet"));
  EXPECT_EQ(tree.package->FindChildByKey(&track_key), tree.track);
  // The key search looks at direct children here: the track is a grandchild of the metadata
  // container and is not found from it.
  EXPECT_EQ(tree.metadata->FindChildByKey(&track_key), nullptr);
}

TEST(KLVObjectsContainer, RecursiveSearchGoesOnPastAContainer) {
  Tree tree;
  // The name search goes down through the levels, so the root finds a track two containers below
  // it.
  EXPECT_EQ(tree.root.FindChildByName("TrackSet"), tree.track);
  // Beyond the nested package, and the package itself.
  EXPECT_EQ(tree.root.FindChildByName("IdentificationSet"), tree.identification);
  EXPECT_EQ(tree.root.FindChildByName("MaterialPackageSet"), tree.package);
  EXPECT_EQ(tree.root.FindChildByName("FilePackageSet"), nullptr);
}

TEST(KLVObjectsContainer, InsertRemoveAndOrder) {
  Tree tree;
  // Reads the live child list on each call, so every check sees the order after the latest change.
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& child : tree.metadata->GetChildren()) out.push_back(child->GetName());
    return out;
  };
  // The number says how many further siblings to skip after the named one: 1 passes over the
  // package, 0 inserts directly behind the preface, and 99 runs past the end and appends. A
  // successful insert takes ownership of the raw pointer.
  EXPECT_TRUE(
      tree.metadata->InsertChildAfter(new CKLVObject(Label("ContentStorageSet"), nullptr), "PrefaceSet", 1));
  EXPECT_EQ(names(), (std::vector<std::string>{"PrefaceSet", "MaterialPackageSet", "ContentStorageSet",
                                               "IdentificationSet"}));
  EXPECT_TRUE(tree.metadata->InsertChildAfter(new CKLVObject(Label("PrimerPack"), nullptr), "PrefaceSet", 0));
  EXPECT_TRUE(
      tree.metadata->InsertChildAfter(new CKLVObject(Label("SequenceSet"), nullptr), "PrefaceSet", 99));
  EXPECT_EQ(names().front(), "PrefaceSet");
  EXPECT_EQ(names()[1], "PrimerPack");
  EXPECT_EQ(names().back(), "SequenceSet");

  // A failed insert must leave ownership with the caller. This object lives on the stack, so a
  // container that kept or deleted it would break the test.
  CKLVObject orphan(Label("TrackSet"), nullptr);
  EXPECT_FALSE(tree.metadata->InsertChildAfter(&orphan, "NoSuchName", 0));

  // Removal hands ownership back to the caller. A second removal of the same pointer finds nothing
  // and returns null.
  std::unique_ptr<CKLVObject> removed = tree.metadata->RemoveChild(tree.preface);
  EXPECT_EQ(removed.get(), tree.preface);
  EXPECT_EQ(tree.metadata->RemoveChild(tree.preface), nullptr);
  EXPECT_EQ(names().front(), "PrimerPack");

  // Passing true puts the child at the front, and release gives the container sole ownership
  // again.
  tree.metadata->AddChild(removed.release(), true);
  EXPECT_EQ(names().front(), "PrefaceSet");

  std::vector<CKLVObject*> found;
  UL preface_key(Label("PrefaceSet"));
  tree.metadata->FindChildrenByKey(&preface_key, &found);
  EXPECT_EQ(found, std::vector<CKLVObject*>{tree.preface});
}

TEST(KLVObjectsContainer, SettingsReachEveryDescendantAsACopy) {
  Tree tree;
  const CMXFCodingSettings settings = Profile(0);
  tree.root.SetCodingSettings(&settings);
  EXPECT_EQ(tree.track->GetCodingSettings()->kag, 512u);
  // Separate addresses show that nodes do not share one settings object, so the wider length set
  // on the preface below leaves the others at 4.
  EXPECT_NE(tree.track->GetCodingSettings(), tree.preface->GetCodingSettings());
  tree.preface->SetLengthSize(8);
  EXPECT_EQ(tree.identification->GetCodingSettings()->ber_length_size, 4);
  EXPECT_EQ(tree.track->GetCodingSettings()->ber_length_size, 4);

  // A child made later under a configured parent inherits its settings.
  CKLVObject child(Label("TrackSet"), tree.package);
  EXPECT_EQ(child.GetCodingSettings()->kag, 512u);
}

TEST(KLVObjectsContainer, SizesAndWritesChildrenInOrder) {
  const CMXFCodingSettings settings = Profile(0);
  CKLVObjectsContainer container(nullptr);
  // Settings are applied after the children are added so that they reach them, and before
  // CalcSize, which needs the length width. The sizes are 16 + 4 + 10 = 30 and 16 + 4 + 3 = 23, so
  // the second key starts at offset 30.
  container.AddChild(new RunItem("PrimerPack", 10, &container));
  container.AddChild(new RunItem("PrefaceSet", 3, &container));
  container.SetCodingSettings(&settings);
  container.CalcSize(true);
  EXPECT_EQ(container.GetTotalSize(), 30u + 23u);
  const std::vector<uint8_t> bytes = WriteItem(container, 53);
  ASSERT_EQ(bytes.size(), 53u);
  EXPECT_EQ(std::memcmp(bytes.data() + 30, Label("PrefaceSet"), 16), 0);

  CKLVObjectsContainer empty(nullptr);
  CBaseStream stream;
  // With no children nothing is written, so even a stream without a buffer gives success.
  EXPECT_EQ(empty.Write(&stream), 0);
}

}  // namespace
