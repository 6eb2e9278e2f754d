// What a file a job left early (stopped, failed input, failed write) holds,
// checked byte by byte rather than by a reader's acceptance: every KLV
// length ends inside the file and no partition pack lies inside an
// element; the footer is where the header partition and the random index
// pack say; the picture essence is the source's bytes from its start, whole
// units only, and decodes to the source's first pictures in display order;
// each sound track is the WAV's own samples from its start.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test {

struct FileSources {
  std::string video;  // the picture input (MPEG-2 or DV); empty for a sound-only file
  std::string wav;    // the sound input; empty when the file carries none
  // An OP-Atom sound file's channel of the WAV; -1: every channel, one
  // track each (OP1a).
  int wav_channel = -1;
  // Without: only the bytes are looked at (KLV lengths, partitions, the
  // picture essence against the source), for a file like one already
  // decoded.
  bool decode = true;
  // The sound may go on past the WAV's end with silence (sound completed to
  // the pictures' duration).
  bool silence_after_wav = false;
};

struct FileContent {
  long pictures = 0;       // decoded, in display order
  long sound_samples = 0;  // of each sound track
  // The index entries of the picture track, in order (each segment once,
  // though the footer repeats them).
  std::vector<uint8_t> index_entries;
};

// The coded pictures of an MPEG-2 stream: where each one's bytes begin
// (the headers in front of a picture belong to it), its coding type, 'I',
// 'P' or 'B', and its place in display order (counted from the stream's
// first picture), in coding order.
struct CodedPictures {
  std::vector<uint32_t> starts;
  std::vector<char> types;
  std::vector<long> display;
  uint64_t stream_size = 0;
};
CodedPictures coded_pictures_of(const std::vector<uint8_t>& stream);

// How many pictures a job stopped after the stream's first `arrived` bytes
// keeps: those whose bytes had all arrived with the start code after them
// (a stop takes no end of input), up to the last one after which the
// pictures kept are the stream's first ones in display order.
long pictures_shown_whole(const CodedPictures& pictures, uint64_t arrived);

// Checks the file (with gtest expectations) and returns what it holds.
FileContent expect_file_bytes_true(const std::string& file, const FileSources& sources);

}  // namespace test
