/*
 * Stands in for the host that receives a writer's output, applying each request to an in-memory
 * image of the output file. Queued requests and directly appended essence both end in Apply, which
 * tracks where each output ends and records the first overwrite that passes it.
 */
#include "request_host.h"

#include <cstring>
#include <memory>

#include "mxf/file/block_pool.h"
#include "tests/common/test_support.h"

namespace mxftest {

namespace {

struct RequestDeleter {
  void operator()(mxf_output_request* request) const {
    ReleaseBlock(request->data);
    delete request->time;
    delete request;
  }
};

}  // namespace

int32_t RequestHost::QueueOutput(mxf_output_request* request) {
  // Takes ownership at once, so the request, its time and its data block are released on every way
  // out.
  const std::unique_ptr<mxf_output_request, RequestDeleter> owned(request);
  const bool append = request->offset_high < 0;
  // Going through uint32_t prevents sign extension: high 1 and low 0 give 4294967296. A negative
  // high part means append, and Apply then replaces the offset.
  const uint64_t offset =
      (static_cast<uint64_t>(static_cast<uint32_t>(request->offset_high)) << 32) | request->offset_low;
  Apply(request->output_index, append, offset, request->data, request->size);
  return 0;
}

void RequestHost::AppendEssence(uint32_t output_index, uint32_t track_key, const uint8_t* data,
                                uint32_t size) {
  track_bytes_[track_key] += size;
  Apply(output_index, true, 0, data, size);
}

void RequestHost::Apply(uint32_t output_index, bool append, uint64_t offset, const uint8_t* data,
                        uint32_t size) {
  uint64_t& end = output_bytes_[output_index];
  if (append) offset = end;
  if (keep_bytes_) requests_.push_back({output_index, append, offset, size});
  // With the end at 100, writing 20 bytes at 90 is an error. Overwrites never move the end.
  if (!append && offset + size > end && error_.empty()) {
    error_ = "write at " + std::to_string(offset) + " of " + std::to_string(size) + " bytes passes the end " +
             std::to_string(end);
  }
  if (append) end += size;
  // Without kept bytes, only the ends and the error are maintained.
  if (!keep_bytes_) return;
  std::vector<uint8_t>& image = images_[output_index];
  if (image.size() < offset + size) image.resize(offset + size);
  if (size != 0) std::memcpy(image.data() + offset, data, size);
}

void RequestHost::WriteFile(uint32_t output_index, const std::string& path) {
  test::write_file(path, images_[output_index]);
}

}  // namespace mxftest
