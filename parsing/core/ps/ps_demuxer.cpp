/*
 * Buffers program stream bytes in a window and takes them apart, including those that arrive
 * before the stream types are known. Push and Finish both go through Drain, which scans the
 * window, rewinds to where detection began once detection is over, and then drops the bytes no
 * longer needed. windowPosition_ is the stream position of the window's first byte and resume_ the
 * offset of the next byte to scan, so their sum is the scan position.
 */
#include "parsing/core/ps/ps_demuxer.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace SPL_PS {

uint32_t PSDemuxProcessor::ProcessBlock(uint64_t position, const uint8_t* data, uint32_t size) {
  parser_.Reset();
  Process(position, data, size, 0);
  // A packet still in progress takes its bytes from where its unit ended;
  // otherwise the scan has passed every byte before its end.
  if (claim_.expected != 0 && claim_.observer) {
    return processedOffset_;
  }
  if (const uint8_t* end = parser_.GetScanEnd()) {
    return static_cast<uint32_t>(end - data);
  }
  return processedOffset_;
}

PSDemuxer::PSDemuxer(PesPayloadListener* listener) : listener_(listener), relay_(listener) {
  processor_.GetStream().AddListener(this);
}

PSDemuxer::~PSDemuxer() {
  processor_.GetStream().RemoveListener(this);
}

void PSDemuxer::OnStateChanged(SPL::StreamStateHelper*) {
  PSProgramStream& program = processor_.GetStream();
  if (program.GetState() != StreamAdded) {
    return;
  }
  PSPESStream* stream = program.GetCurrentStream();
  // The relay is attached before the listener hears of the stream, so payload published from then
  // on reaches it.
  stream->AddListener(&relay_);
  listener_->OnStreamAdded(*stream);
}

void PSDemuxer::Push(const uint8_t* data, uint32_t size) {
  if (!data || size == 0) {
    return;
  }
  window_.insert(window_.end(), data, data + size);
  Drain(false);
}

void PSDemuxer::Finish() {
  processor_.GetStream().SetEndOfStream(true);
  processor_.SetFlushing();
  Drain(true);
}

void PSDemuxer::Drain(bool final) {
  PSProgramStream& program = processor_.GetStream();
  for (;;) {
    ProcessWindow(final);
    if (!program.HasDetectors() || (!final && !DetectionDue())) {
      break;
    }
    // Detection is over: create the typed streams and feed them again
    // from the first packet that detection took.
    const uint64_t from = program.GetDetectionStart();
    program.ForgetPacketInProgress();
    program.ReleaseStreams();
    // A claim left over from the detection pass would take bytes at the rewound position as
    // payload, so it is cleared; the program stream keeps its state.
    processor_.ResetScanner();
    resume_ = static_cast<size_t>(from - windowPosition_);
  }
  Compact();
}

void PSDemuxer::ProcessWindow(bool final) {
  // Short of the end, a split start code needs more bytes before it can be
  // told from payload.
  const size_t minimum = final ? 1 : kPacketStartKeptBack + 1;
  while (window_.size() - resume_ >= minimum) {
    const uint32_t handled = processor_.ProcessBlock(windowPosition_ + resume_, window_.data() + resume_,
                                                     static_cast<uint32_t>(window_.size() - resume_));
    // No progress means the rest has to wait for more input; without this exit the loop would
    // spin.
    if (handled == 0) {
      break;
    }
    resume_ += handled;
  }
}

bool PSDemuxer::DetectionDue() {
  PSProgramStream& program = processor_.GetStream();
  const uint64_t end = windowPosition_ + resume_;
  if (end - program.GetDetectionStart() >= kDetectionLimit) {
    return true;
  }
  if (end - lastProbe_ < kProbeInterval) {
    return false;
  }
  lastProbe_ = end;
  return program.FinishDetection(0);
}

void PSDemuxer::Compact() {
  PSProgramStream& program = processor_.GetStream();
  size_t keep = resume_;
  // Bytes since the start of detection stay for the rewind. With windowPosition_ 1000, resume_ 500
  // and detection from 1200, 200 bytes go, leaving 1200 and 300: the scan position is still 1500.
  if (program.HasDetectors()) {
    keep = std::min(keep, static_cast<size_t>(program.GetDetectionStart() - windowPosition_));
  }
  window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(keep));
  windowPosition_ += keep;
  resume_ -= keep;
}

bool PSDemuxer::DemuxFile(const std::string& path, uint32_t blockSize) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file || blockSize == 0) {
    return false;
  }
  std::vector<uint8_t> block(blockSize);
  for (;;) {
    const size_t got = std::fread(block.data(), 1, block.size(), file.get());
    Push(block.data(), static_cast<uint32_t>(got));
    // A short read is the end of the file or an error; in both cases the bytes read are still
    // drained, and an error only makes the result false.
    if (got < block.size()) {
      break;
    }
  }
  const bool ok = !std::ferror(file.get());
  Finish();
  return ok;
}

}  // namespace SPL_PS
