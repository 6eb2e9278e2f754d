// Stream keys, descriptors and state notification.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "parsing/core/stream.h"

namespace {

SPL::StreamKey Key(uint32_t program, uint8_t sid, uint8_t sub, uint32_t pid, uint8_t ts) {
  SPL::StreamKey key;
  key.Set(program, sid, sub, pid, ts);
  return key;
}

// With the last argument 0 the program decides first, then the stream and sub-stream ids. With 1
// only the PID counts, so program 9 with PID 0x100 comes before program 1 with PID 0x101. Equal
// keys are not less than each other, which ordered containers rely on.
TEST(StreamKey, OrdersByProgramStreamAndSubStreamOrByPidAlone) {
  EXPECT_TRUE(Key(1, 0xE0, 0, 0, 0) < Key(2, 0xC0, 0, 0, 0));
  EXPECT_FALSE(Key(2, 0xC0, 0, 0, 0) < Key(1, 0xE0, 0, 0, 0));
  EXPECT_TRUE(Key(1, 0xBD, 0x80, 0, 0) < Key(1, 0xBD, 0x81, 0, 0));
  EXPECT_FALSE(Key(1, 0xBD, 0x81, 0, 0) < Key(1, 0xBD, 0x81, 0, 0));
  EXPECT_TRUE(Key(9, 0xE0, 0, 0x100, 1) < Key(1, 0xC0, 0, 0x101, 1));
  EXPECT_FALSE(Key(1, 0xC0, 0, 0x101, 1) < Key(9, 0xE0, 0, 0x100, 1));
}

TEST(StreamKey, TextForms) {
  // One buffer serves all the forms, so each call must end its text itself. A sub-stream id of 0
  // is left out, and the last key, with the largest value in each field it prints, must still fit
  // the capacity.
  char text[SPL::StreamKey::kTextCapacity];
  Key(0, 0xBD, 0x80, 0, 0).ToText(text, sizeof text);
  EXPECT_STREQ(text, "Prog 0, SID 189, SubSID 128");
  Key(1, 0, 0, 0x100, 1).ToText(text, sizeof text);
  EXPECT_STREQ(text, "Prog 1, PID 256");
  Key(3, 0xE0, 0, 0, 0).ToText(text, sizeof text);
  EXPECT_STREQ(text, "Prog 3, SID 224");
  Key(0xFFFFFFFF, 0xFF, 0xFF, 0, 0).ToText(text, sizeof text);
  EXPECT_STREQ(text, "Prog 4294967295, SID 255, SubSID 255");
}

TEST(StreamKey, StreamIdClasses) {
  EXPECT_TRUE(Key(0, 0xE0, 0, 0, 0).IsVideoStream());
  // 0xDF and 0xE0 are neighbours, as are 0x9F and 0xA0 below, so a limit that is off by one shows
  // up here.
  EXPECT_TRUE(Key(0, 0xDF, 0, 0, 0).IsAudioStream());
  EXPECT_FALSE(Key(0, 0xF0, 0, 0, 0).IsVideoStream());
  EXPECT_TRUE(SPL::IsAC3SubStreamId(0x9F));
  EXPECT_TRUE(SPL::IsLPCMSubStreamId(0xA0));
  EXPECT_FALSE(SPL::IsSubPictureSubStreamId(0x40));
}

// Lets a test set the detected flag without running any detection.
class Detector : public SPL::BaseStreamDetector {
 public:
  void MarkDetected() { SetDetected(true); }
};

TEST(StreamDetector, AssignmentCopiesBytesOnlyFromADetectedSource) {
  const uint8_t bytes[] = {1, 2, 3};
  Detector source, target;
  target.MarkDetected();
  target.SetHeaderBytes(bytes, 3);
  target = source;  // not detected: empties the bytes, keeps the flag
  EXPECT_EQ(target.GetHeaderSize(), 0u);
  EXPECT_EQ(target.GetHeaderBytes(), nullptr);
  EXPECT_TRUE(target.IsDetected());

  source.SetHeaderBytes(bytes, 3);
  source.MarkDetected();
  Detector copy(source);
  ASSERT_EQ(copy.GetHeaderSize(), 3u);
  EXPECT_EQ(std::memcmp(copy.GetHeaderBytes(), bytes, 3), 0);
  // The copy holds its own buffer; a shared one would tie its bytes to the life of the source.
  EXPECT_NE(copy.GetHeaderBytes(), source.GetHeaderBytes());
  EXPECT_TRUE(copy.IsDetected());
  // Going through a reference still assigns the object to itself. An assignment that dropped the
  // old bytes before copying would lose them here.
  const Detector& self = copy;
  copy = self;  // assignment to itself keeps the bytes
  EXPECT_EQ(copy.GetHeaderSize(), 3u);
  copy.Reset();
  EXPECT_FALSE(copy.IsDetected());
  copy.SetHeaderBytes(nullptr, 0);
  EXPECT_EQ(copy.GetHeaderBytes(), nullptr);
}

// Logs who was called and with which state in one number: listener 2 at state 4 gives 204. The
// cast holds only because the tests attach it to a StreamState<int>.
class Recorder : public SPL::StreamStateListener {
 public:
  Recorder(std::vector<int>* log, int id) : log_(log), id_(id) {}
  void OnStateChanged(SPL::StreamStateHelper* helper) override {
    auto* state = static_cast<SPL::StreamState<int>*>(helper);
    log_->push_back(id_ * 100 + state->GetState());
  }

 private:
  std::vector<int>* log_;
  int id_;
};

// Makes Notify public so that a test can trigger a change directly.
class Notifier : public SPL::StreamState<int> {
 public:
  using StreamState::Notify;
};

TEST(StreamState, ListenersRunInRegistrationOrderOnce) {
  std::vector<int> log;
  Recorder first(&log, 1), second(&log, 2);
  Notifier notifier;
  notifier.AddListener(&first);
  notifier.AddListener(&second);
  notifier.AddListener(&first);
  int subject = 0;
  notifier.Notify(4, &subject);
  EXPECT_EQ(notifier.GetCurrent(), &subject);
  notifier.RemoveListener(&first);
  notifier.Notify(5, nullptr);
  // The second registration of first adds no call at state 4, and a single removal is enough to
  // silence it, so state 5 reaches only the second listener.
  EXPECT_EQ(log, (std::vector<int>{104, 204, 205}));
}

}  // namespace
