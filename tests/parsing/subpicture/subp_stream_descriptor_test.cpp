// The sub-picture stream descriptor.
#include <gtest/gtest.h>

#include "parsing/elementary/subpicture/subp_stream_descriptor.h"

namespace {

TEST(SUBPStreamDescriptor, IsDetectedFromTheStartAndStaysSo) {
  SPL_SUBP::SUBPStreamDescriptor descriptor;
  EXPECT_TRUE(descriptor.IsDetected());
  const uint8_t bytes[3] = {1, 2, 3};
  descriptor.SetHeaderBytes(bytes, 3);
  descriptor.Reset();
  EXPECT_TRUE(descriptor.IsDetected());
  EXPECT_EQ(descriptor.GetHeaderSize(), 3u);

  // Assigning a new descriptor copies its detected state (and its empty
  // bytes); a copy is detected too.
  SPL_SUBP::SUBPStreamDescriptor fresh;
  descriptor = fresh;
  EXPECT_TRUE(descriptor.IsDetected());
  EXPECT_EQ(descriptor.GetHeaderSize(), 0u);
  const SPL_SUBP::SUBPStreamDescriptor copy(descriptor);
  EXPECT_TRUE(copy.IsDetected());
}

}  // namespace
