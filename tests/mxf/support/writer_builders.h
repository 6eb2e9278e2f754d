// Drives the MXF file writer the way the multiplexing engine does: tracks
// of the two profiles, content packages, and one frame's calls in order.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mxf/klv/base_stream.h"
#include "mxf/file/edit_unit.h"
#include "mxf/file/mxf_file.h"
#include "mxf/metadata/stream_description.h"
#include "request_host.h"

namespace mxftest {

// Track key bases of the engine.
constexpr uint8_t kTimecodeKeyBase = 0;
constexpr uint8_t kVideoKeyBase = 10;
constexpr uint8_t kSoundKeyBase = 20;

MXFTrackInfo MakeTrack(const char* label_name, uint8_t key_base, uint32_t numerator, uint32_t denominator,
                       const MXFStreamDescription* stream, bool essence);
// A DV track (label 06 0E 2B 34 04 01 01 01 0D 01 03 01 02 02 xx xx).
MXFTrackInfo MakeDVTrack(uint32_t numerator, uint32_t denominator, const MXFStreamDescription* stream,
                         bool essence);

// One writer with its byte stream, opened on a host output.
struct Writer {
  Writer(RequestHost& host, uint32_t profile, uint32_t output_index = 0);
  // A file of a clip whose material UMID it shares; stream, when given, is
  // the byte stream that every writer of the job borrows.
  Writer(RequestHost& host, uint32_t profile, uint32_t output_index, const UMID& material, const UMID& file,
         CBaseStream* shared_stream);
  CBaseStream stream;
  UMID material_umid;
  UMID file_umid;
  CMXFFile file;
  int32_t open_result = 0;
};

// An OP1a MPEG-2 writer: timecode, video and sound_tracks AES3 tracks at the
// rate. stream_count of the host is set to 1 + sound_tracks.
void AddOP1aTracks(Writer& writer, RequestHost& host, uint32_t numerator, uint32_t denominator,
                   uint32_t sound_tracks, const MXFStreamDescription& video,
                   const MXFStreamDescription& sound);

// One content package: picture, then one element per sound.
std::unique_ptr<CEditUnit> MakeEditUnit(const CMXFFile& file, const std::vector<uint8_t>& picture,
                                        const std::vector<std::vector<uint8_t>>& sounds);

// One frame as the engine writes it: the cadence check at key frames, the
// index entry, the edit unit. 0 or the first negative code.
int32_t WriteFrame(CMXFFile& file, CEditUnit& edit_unit, MXFIndexEntry entry, bool key_frame,
                   uint32_t frame_count);

}  // namespace mxftest
