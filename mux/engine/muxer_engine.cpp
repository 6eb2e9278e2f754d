// The engine's set-up, stream detection and tracks, and the services it
// gives the file writers.
#include "mux/engine/muxer_engine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include "mux/engine/muxer.h"
#include "mux/parsers/dv_stream_parser.h"
#include "mxf/file/edit_unit.h"
#include "mxf/file/mxf_file.h"
#include "mxf/klv/base_stream.h"
#include "mxf/klv/ul_dictionary.h"
#include "mxf/klv/unique_ids.h"
#include "mxf/metadata/track_info.h"
#include "parsing/core/tav_aes3.h"
#include "parsing/elementary/dv/dv_stream_descriptor.h"
#include "parsing/elementary/mpeg_video/ves_parser.h"
#include "parsing/elementary/mpeg_video/ves_stream_detector.h"

namespace {

// The position is the key: entry i belongs to frame_rate_code i + 1, so code 3 is 25/1 and code 4
// is 30000/1001. MPEG2FrameRateCode compares numerator and denominator as they stand, so a
// fraction rewritten here in another form would no longer be found by its callers.
constexpr Rational kMPEG2Rates[8] = {{24000, 1001}, {24, 1}, {25, 1},       {30000, 1001},
                                     {30, 1},       {50, 1}, {60000, 1001}, {60, 1}};

// Label byte and material types of the P2 UMIDs the engine makes.
constexpr uint8_t kUmidLabelByte7 = 5;
constexpr uint8_t kP2ClipMaterial = 13;
constexpr uint8_t kP2FileMaterial = 3;
constexpr uint8_t kRandomNumber = 2;

// The profile and level codes of a sequence extension.
constexpr uint32_t kProfileMain = 2;
constexpr uint32_t kProfile422 = 6;
constexpr uint32_t kLevelHigh = 4;

// aspect_ratio_information -> display aspect ratio.
Rational MPEG2Aspect(uint8_t code) {
  if (code == 1) return {1, 1};
  if (code == 2 || code >= 8) return {4, 3};
  if (code == 4) return {221, 100};
  // Code 3 ends here, and so do 0 and 5 to 7, which have no case of their own.
  return {16, 9};
}

// The video rate an XDCAM HD AES3 header names in the top bits of byte 5:
// frame_rate_code - 1.
Rational AES3HeaderFrameRate(uint8_t byte5) {
  Rational rate{};
  // Three bits plus one always give a code from 1 to 8, so the result needs no check. A byte of
  // 0x40 gives 2, then code 3, which is 25/1.
  MPEG2EditRate(static_cast<uint8_t>((byte5 >> 5) + 1), &rate);
  return rate;
}

// The buffers' time-scale word: the frame rate x 1000, rounded down to a
// multiple of 10.
uint32_t TimeScaleWord(double rate) {
  // For 24000/1001 the product is 23976.02, cut to 23976 and then to 23970; 30000/1001 gives
  // 29970, which stays as it is.
  const auto scaled = static_cast<uint32_t>(1000 * rate);
  return scaled - scaled % 10;
}

UL Label(const char* name) {
  return UL(mxf_ul_by_name(name));
}

// Where the first picture header after `from` begins; size when none does.
uint32_t FirstPictureAt(const uint8_t* data, uint32_t size, uint32_t from) {
  constexpr uint8_t kPictureStart[4] = {0, 0, 1, 0};
  for (const uint8_t* at = data + from;
       (at = std::search(at, data + size, std::begin(kPictureStart), std::end(kPictureStart))) != data + size;
       ++at) {
    SPL_VES::VESPictureHdr picture;
    if (picture.Parse(at, static_cast<uint32_t>(data + size - at)) &&
        picture.picture_coding_type >= SPL_VES::PCT_I && picture.picture_coding_type <= SPL_VES::PCT_B)
      return static_cast<uint32_t>(at - data);
  }
  return size;
}

// Whether a sequence header's bytes up to its picture hold another one.
bool FollowedBySequenceHeader(const uint8_t* header_bytes, uint32_t size) {
  constexpr uint8_t kSequenceHeader[4] = {0, 0, 1, 0xB3};
  // The search starts one byte in, so that the header's own start code is not taken for a second
  // one. Null or very short header bytes count as no further header.
  return header_bytes != nullptr && size > sizeof(kSequenceHeader) &&
         std::search(header_bytes + 1, header_bytes + size, std::begin(kSequenceHeader),
                     std::end(kSequenceHeader)) != header_bytes + size;
}

// A stream cut anywhere (a recording joined mid-stream) begins with the
// rest of a picture, whatever start codes it holds: the stream is known
// from the first sequence header that a picture follows.
bool DetectFromSequenceHeader(SPL_VES::VESStreamDetector& detector, const uint8_t* data, uint32_t size) {
  constexpr uint8_t kSequenceHeaderCode = 0xB3;
  SPL_VES::VESParser parser;
  parser.SetData(data, size);
  for (const uint8_t* header = parser.FindStartCode(nullptr); header != nullptr;
       header = parser.FindStartCode(nullptr)) {
    // The fourth byte, after 00 00 01, says what kind of start code this is.
    if (header[3] != kSequenceHeaderCode) continue;
    // The detector gets everything from this header to the end of the data. If it refuses, the
    // loop tries the next sequence header; on success it keeps the parsed headers, which the
    // callers read from it.
    if (!detector.Detect(header, static_cast<uint32_t>(data + size - header), 0)) continue;
    // The picture follows a later sequence header: that one describes it.
    if (!FollowedBySequenceHeader(detector.GetHeaderBytes(), detector.GetHeaderSize())) return true;
  }
  return false;
}

}  // namespace

bool MPEG2EditRate(uint8_t frame_rate_code, Rational* out) {
  // Code 0 and codes above 8 have no table entry; *out is then left untouched.
  if (frame_rate_code < 1 || frame_rate_code > 8) return false;
  *out = kMPEG2Rates[frame_rate_code - 1];
  return true;
}

// Finds the code by exact fraction, so 50/2 would not match 25/1. The answer 0 means no match, and
// MPEG2EditRate refuses that code in turn.
uint8_t MPEG2FrameRateCode(Rational rate) {
  for (uint8_t i = 0; i < 8; ++i)
    if (kMPEG2Rates[i].numerator == rate.numerator && kMPEG2Rates[i].denominator == rate.denominator)
      return static_cast<uint8_t>(i + 1);
  return 0;
}

// Gives the code as the sequence header holds it, without regard to a frame-rate extension; 0 also
// stands for null data or no usable header.
uint8_t DetectedMPEG2FrameRateCode(const uint8_t* data, uint32_t size) {
  SPL_VES::VESStreamDetector detector;
  if (data == nullptr || !DetectFromSequenceHeader(detector, data, size)) return 0;
  return detector.GetSeqHdr().frame_rate_code;
}

// The engine keeps a reference to its owner and uses it for settings, statistic and output, so the
// owner must outlive it.
CMuxerEngine::CMuxerEngine(CMuxer& owner) : owner_(owner) {}

CMuxerEngine::~CMuxerEngine() = default;

// Has to succeed before AddStream, which hands the byte stream and the material UMID made here to
// each file it opens. Running out of memory becomes a return code instead of an exception.
int32_t CMuxerEngine::Init() {
  try {
    buffers_ = std::make_unique<CBuffersManager>(0);
    byte_stream_ = std::make_unique<CBaseStream>();
  } catch (const std::bad_alloc&) {
    return kMuxNoMemory;
  }
  const int32_t code = owner_.get_settings(&settings_);
  if (code < 0) return code;
  if (IsP2()) {
    // A first byte of zero means that the settings bring no UMID, so a new one is made.
    if (settings_.umid[0] != 0) {
      material_umid_.Assign(settings_.umid);
    } else {
      material_umid_ = mxf_make_umid(kUmidLabelByte7, kP2ClipMaterial, kRandomNumber);
    }
    // Must come after the UMID is settled, because the name may be computed from it.
    FormatClipName(material_umid_);
  } else if (IsXdcamHd()) {
    material_umid_ = mxf_make_umid_from_uuid(nullptr, 0);
  }
  // Only a starting value: SetUpDVTrack replaces it when the DV stream carries a timecode of its
  // own.
  drop_frame_ = settings_.drop_frame;
  start_timecode_ = settings_.start_timecode;
  return kMuxOk;
}

void CMuxerEngine::FormatClipName(const UMID& umid) {
  std::memset(clip_name_, 0, sizeof(clip_name_));
  if (settings_.clip_name[0] != '\0') {
    // At most six characters are taken, the length of a computed name with a four-digit clip
    // number; the cleared buffer supplies the terminator.
    std::memcpy(clip_name_, settings_.clip_name, strnlen(settings_.clip_name, 6));
    return;
  }
  // A short name from the material number: the exclusive-or of its eight
  // little-endian words, modulo 1291, in two base-36 digits.
  const uint8_t* bytes = umid.Data();
  uint32_t x = 0;
  // Covers bytes 16 to 31 of the UMID, the low byte of each word first: i = 0 reads bytes 16 and
  // 17, i = 7 reads 30 and 31.
  for (int i = 0; i < 8; ++i) x ^= bytes[16 + 2 * i] | (uint32_t{bytes[17 + 2 * i]} << 8);
  // The largest n is 1290, and 1290 / 36 is 35, so both digits stay inside the 36-character table.
  // With x = 5000, n is 1127, which gives digits 31 and 11; clip number 7 is then named "0007vb".
  const uint32_t n = x % 1291;
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::snprintf(clip_name_, sizeof(clip_name_), "%04u%c%c", static_cast<unsigned>(settings_.clip_number),
                kDigits[n / 36], kDigits[n % 36]);
}

int32_t CMuxerEngine::Reset() {
  // There are no buffers until Init has made them.
  if (buffers_) buffers_->Reset();
  tracks_.clear();
  detection_bytes_.clear();
  stream_count_ = 0;
  headers_written_ = false;
  buffered_bytes_ = 0;
  video_frame_size_ = 0;
  sound_sample_size_ = 0;
  return kMuxOk;
}

int32_t CMuxerEngine::AddStream(uint32_t stream_id, uint32_t output_index) {
  // The index also selects an entry of the statistic's per-output byte counts, so it is bounded
  // before anything is stored under it.
  if (output_index >= kStatisticOutputs) return kMuxNullArgument;
  try {
    // The first stream of an output opens its file; later streams only join the list. Every file
    // gets the same material UMID but, for P2 and XDCAM HD, a file UMID of its own.
    if (output_streams_.find(output_index) == output_streams_.end()) {
      auto file = std::make_unique<CMXFFile>(this);
      UMID file_umid;
      if (IsP2()) {
        file_umid = mxf_make_umid(kUmidLabelByte7, kP2FileMaterial, kRandomNumber);
      } else if (IsXdcamHd()) {
        file_umid = mxf_make_umid_from_uuid(nullptr, 0);
      }
      const int32_t code = file->Open(settings_.muxer_type, CMXFFile::kModeWrite, &material_umid_, &file_umid,
                                      settings_.picture_track_value != 0);
      if (code < 0) return code;
      file->SetOutputIndex(output_index);
      file->SetByteStream(byte_stream_.get());
      // Stored only once Open has succeeded, so a failed call leaves neither a file nor a stream
      // list behind for this output.
      files_[output_index] = std::move(file);
    }
    output_streams_[output_index].push_back(stream_id);
  } catch (const std::bad_alloc&) {
    return kMuxNoMemory;
  }
  return kMuxOk;
}

uint32_t CMuxerEngine::FindOutput(uint32_t stream_id) const {
  for (const auto& [output, streams] : output_streams_) {
    for (uint32_t id : streams)
      if (id == stream_id) return output;
  }
  // A stream that was never added is thus treated as one of output 0; the result does not tell the
  // two cases apart.
  return 0;
}

CMXFFile* CMuxerEngine::FileOf(uint32_t output_index) const {
  const auto it = files_.find(output_index);
  return it == files_.end() ? nullptr : it->second.get();
}

// ---- Detection and tracks ----

int32_t CMuxerEngine::DetectStreamType(uint32_t* stream, const uint8_t* data, uint32_t size) {
  // Tries MPEG-2, then DV, then AES3. Only "not recognised" passes the data to the next attempt; a
  // success or any other refusal ends the search. A DV stream in a job that is not P2, for
  // example, is refused at the second step and never tested as AES3.
  if (data == nullptr) return kMuxNullArgument;
  EngineTrack track;
  track.track_id = *stream;
  track.output_index = FindOutput(*stream);
  // Cleared first, so that the text never describes an earlier stream.
  refused_stream_[0] = '\0';
  int32_t code = SetUpMPEG2Track(track, data, size);
  if (code == kMuxStreamNotRecognised) code = SetUpDVTrack(track, data, size);
  if (code == kMuxStreamNotRecognised) code = SetUpAES3Track(track, data, size);
  if (code == kMuxStreamNotRecognised) DescribeUnrecognised(data, size);
  if (code < 0) return code;
  return StartTrack(stream, track);
}

void CMuxerEngine::DescribeUnrecognised(const uint8_t* data, uint32_t size) {
  // Only the start of a longer stream was looked at.
  const char* extent = size < kStreamSearchBytes ? "" : "first ";
  SPL_VES::VESParser parser;
  parser.SetData(data, size);
  for (const uint8_t* header = parser.FindStartCode(nullptr); header != nullptr;
       header = parser.FindStartCode(nullptr)) {
    SPL_VES::VESSeqHdr sequence;
    // The first header that parses decides the message; those that do not are passed over.
    if (!sequence.Parse(header, static_cast<uint32_t>(data + size - header))) continue;
    const auto header_at = static_cast<uint32_t>(header - data);
    if (const uint32_t picture_at = FirstPictureAt(data, size, header_at); picture_at < size) {
      std::snprintf(refused_stream_, sizeof(refused_stream_),
                    "an MPEG-2 sequence header at byte %u that no picture header follows, and pictures from "
                    "byte %u with no sequence header of their own, in its %s%u bytes",
                    header_at, picture_at, extent, size);
    } else {
      std::snprintf(refused_stream_, sizeof(refused_stream_),
                    "an MPEG-2 sequence header but no picture in its %s%u bytes", extent, size);
    }
    return;
  }
  // Printable ASCII with tabs and line ends counts as text. Empty data passes the test too and is
  // reported as text beginning with nothing.
  const bool text = std::all_of(data, data + size, [](uint8_t c) {
    return c >= 0x20 ? c < 0x7F : c == '\t' || c == '\n' || c == '\r';
  });
  // Enough to tell what the stream is.
  const uint32_t shown_bytes = std::min<uint32_t>(size, text ? 24 : 8);
  std::string shown;
  for (uint32_t i = 0; i < shown_bytes; ++i) {
    char byte[8];
    if (text) {
      // Tabs and line ends become spaces, which keeps the message on one line.
      std::snprintf(byte, sizeof(byte), "%c", data[i] < 0x20 ? ' ' : data[i]);
    } else {
      std::snprintf(byte, sizeof(byte), "%s%02X", i == 0 ? "" : " ", data[i]);
    }
    shown += byte;
  }
  std::snprintf(refused_stream_, sizeof(refused_stream_),
                text
                    ? "text beginning \"%s\" and no DV frame, MPEG-2 sequence header or AES3 header in its "
                      "%s%u bytes"
                    : "bytes beginning %s and no DV frame, MPEG-2 sequence header or AES3 header in its %s%u "
                      "bytes",
                shown.c_str(), extent, size);
}

int32_t CMuxerEngine::SetUpMPEG2Track(EngineTrack& track, const uint8_t* data, uint32_t size) {
  SPL_VES::VESStreamDetector detector;
  // Recognition comes before the profile test, so MPEG-2 in a job that cannot carry it is reported
  // as not supported instead of being offered to the DV and AES3 attempts.
  if (!DetectFromSequenceHeader(detector, data, size)) return kMuxStreamNotRecognised;
  // One picture track per OP1a file; OP-Atom files here carry DV only.
  if (!IsXdcamHd()) return kMuxStreamNotSupported;
  const SPL_VES::VESSeqHdr& sequence = detector.GetSeqHdr();
  const SPL_VES::VESSeqExt& extension = detector.GetSeqExt();
  Rational rate{};
  // A frame-rate extension scales the coded rate to one without an edit rate here.
  if (!MPEG2EditRate(sequence.frame_rate_code, &rate) || extension.frame_rate_extension_n != 0 ||
      extension.frame_rate_extension_d != 0)
    return kMuxUnsupportedRate;
  const int32_t carried = CheckXdcamHdPicture(sequence, extension);
  if (carried < 0) return carried;
  track.handler = kHandlerVideo;
  track.codec = kCodecMPEG2;
  track.rate = static_cast<double>(rate.numerator) / rate.denominator;
  track.rate_numerator = rate.numerator;
  track.rate_denominator = rate.denominator;
  track.frame_duration = static_cast<int64_t>(sequence.frameDuration);
  MXFStreamDescription& description = track.description;
  const Rational aspect = MPEG2Aspect(sequence.aspect_ratio_information);
  description.aspect_ratio_numerator = aspect.numerator;
  description.aspect_ratio_denominator = aspect.denominator;
  // The check above lets through only 1920x1080 and 1280x720, so the extension's upper size bits
  // are zero here and the sequence header alone holds the full size.
  description.horizontal_size = sequence.horizontal_size;
  description.vertical_size = sequence.vertical_size;
  description.progressive_sequence = extension.progressive_sequence != 0;
  description.bit_rate = sequence.bitRate;
  description.vbv_delay = detector.GetPictureHdr().vbv_delay;
  description.profile = extension.profile;
  description.level = extension.level;
  // A chroma format of 0 is described as 1, which is 4:2:0.
  description.chroma_format = extension.chroma_format != 0 ? extension.chroma_format : 1;
  return kMuxOk;
}

int32_t CMuxerEngine::CheckXdcamHdPicture(const SPL_VES::VESSeqHdr& sequence,
                                          const SPL_VES::VESSeqExt& extension) {
  // The sequence header holds the lower 12 bits of each size and the extension the bits above: an
  // extension value of 1 adds 4096.
  const uint32_t width = sequence.horizontal_size | (uint32_t{extension.horizontal_size_extension} << 12);
  const uint32_t height = sequence.vertical_size | (uint32_t{extension.vertical_size_extension} << 12);
  const bool progressive = extension.progressive_sequence != 0;
  const uint8_t rate = sequence.frame_rate_code;
  const bool high_level = (extension.profile == kProfile422 || extension.profile == kProfileMain) &&
                          extension.level == kLevelHigh;
  // Rate codes 3 and 4 are 25 and 30000/1001 frames per second; 6 and 7 in the next line are 50
  // and 60000/1001.
  const bool hd_1080i = width == 1920 && height == 1080 && !progressive && (rate == 3 || rate == 4);
  const bool hd_720p = width == 1280 && height == 720 && progressive && (rate == 6 || rate == 7);
  if (high_level && (hd_1080i || hd_720p)) return kMuxOk;
  // These tables are indexed by the coded values, so their order matters. Codes beyond the profile
  // and level tables use entry 0.
  static constexpr const char* kProfiles[] = {
      "no", "Simple", "Main", "SNR scalable", "Spatially scalable", "High", "4:2:2", "Multi-view"};
  static constexpr const char* kLevels[] = {"no", "Low", "Main", "High 1440", "High"};
  static constexpr const char* kChroma[] = {"?", "4:2:0", "4:2:2", "4:4:4"};
  std::snprintf(refused_stream_, sizeof(refused_stream_),
                "MPEG-2 %s profile at %s level, %ux%u %s, %s, %.2f frames per second",
                kProfiles[extension.profile < 8 ? extension.profile : 0],
                kLevels[extension.level < 5 ? extension.level : 0], width, height,
                kChroma[extension.chroma_format & 3], progressive ? "progressive" : "interlaced",
                sequence.frameRate);
  return kMuxStreamNotSupported;
}

int32_t CMuxerEngine::SetUpDVTrack(EngineTrack& track, const uint8_t* data, uint32_t size) {
  // Bytes in front of the first frame are the parser's to leave out.
  const uint32_t first_frame = FindDVFrame(data, size, 0);
  SPL_DV::DVStreamDescriptor descriptor;
  if (first_frame == size || !descriptor.Detect(data + first_frame, size - first_frame))
    return kMuxStreamNotRecognised;
  // The OP1a profile here is the MPEG-2 one.
  if (!IsP2()) return kMuxStreamNotSupported;
  const SPL_DV::DVFrameInfo& info = descriptor.GetFrameInfo();
  // Zero values are refused before the divisions below.
  if (info.rateNumerator == 0 || info.rateDenominator == 0 || info.frameSize == 0) return kMuxUnsupportedRate;
  track.handler = kHandlerVideo;
  track.codec = kCodecDV;
  track.codec_argument = info.format;
  track.rate_numerator = info.rateNumerator;
  track.rate_denominator = info.rateDenominator;
  track.rate = static_cast<double>(info.rateNumerator) / info.rateDenominator;
  // Counted in units of 100 ns and cut to a whole number: 25 frames per second give 400000,
  // 30000/1001 gives 333666.
  track.frame_duration = static_cast<int64_t>(1e7 / track.rate);
  track.frame_size = info.frameSize;
  MXFStreamDescription& description = track.description;
  description.dv_kind = info.format;
  description.dv_system = info.systemRateCode;
  description.dv_layout = info.scanCode;
  description.aspect_ratio_numerator = info.aspectNumerator;
  description.aspect_ratio_denominator = info.aspectDenominator;
  description.horizontal_size = info.width;
  description.vertical_size = info.height;
  video_frame_size_ = info.frameSize;
  // The stream's own flag overrides the setting, and without a timecode the setting stands. This
  // has to happen before RegisterTrack copies the value into the tracks.
  if (descriptor.HasTimecode()) drop_frame_ = descriptor.IsDropFrame() ? 1 : 0;
  return kMuxOk;
}

int32_t CMuxerEngine::SetUpAES3Track(EngineTrack& track, const uint8_t* data, uint32_t size) {
  SPL_TAV_AES3::TAV_AES3StreamDetector detector;
  if (!detector.Detect(data, size)) return kMuxStreamNotRecognised;
  const SPL_TAV_AES3::TAV_AES3Hdr& header = detector.GetHeader();
  track.handler = kHandlerSound;
  track.codec = kCodecAES3;
  track.rate_numerator = header.sampleRate;
  track.rate_denominator = 1;
  // The rate is in kHz here, 48 for 48000 Hz, while the numerator and denominator keep it in Hz.
  track.rate = header.sampleRate * 0.001;
  if (IsXdcamHd()) {
    // XDCAM HD sound is divided by video frames, so its edit rate comes from the header; otherwise
    // the edit unit is one sample, 48000/1 for instance.
    const Rational frame_rate = AES3HeaderFrameRate(data[5]);
    track.frame_rate_numerator = frame_rate.numerator;
    track.frame_rate_denominator = frame_rate.denominator;
  } else {
    track.frame_rate_numerator = header.sampleRate;
    track.frame_rate_denominator = 1;
  }
  // Samples of 20 bits take three bytes, where the plain division would give two; 16 bits give 2
  // and 24 give 3.
  track.bytes_per_sample = header.bitsPerSample == 20 ? 3 : header.bitsPerSample / 8;
  track.description.sample_rate = header.sampleRate;
  track.description.bits_per_sample = header.bitsPerSample;
  sound_sample_size_ = track.bytes_per_sample;
  return kMuxOk;
}

int32_t CMuxerEngine::CheckRoomInProfile(const EngineTrack& track) {
  if (!IsXdcamHd()) return kMuxOk;
  uint32_t sound_tracks = 0;
  for (const auto& [id, other] : tracks_) {
    if (other.handler == kHandlerVideo && track.handler == kHandlerVideo) {
      std::snprintf(refused_stream_, sizeof(refused_stream_), "a second video stream");
      return kMuxProfileFull;
    }
    if (other.handler == kHandlerSound) ++sound_tracks;
  }
  // The sound tracks already stored are counted, so the refused one is the next in number.
  if (track.handler == kHandlerSound && sound_tracks >= CEditUnit::kMaxSoundChannels) {
    std::snprintf(refused_stream_, sizeof(refused_stream_), "sound channel %u of the job", sound_tracks + 1);
    return kMuxProfileFull;
  }
  return kMuxOk;
}

int32_t CMuxerEngine::StartTrack(uint32_t* stream, EngineTrack track) {
  // Checked before any counter is raised, so a stream without room leaves the statistic and tables
  // as they were.
  if (const int32_t room = CheckRoomInProfile(track); room < 0) return room;
  mxf_mux_statistic& statistic = owner_.statistic();
  if (track.handler == kHandlerVideo) {
    ++statistic.video_tracks;
  } else {
    ++statistic.sound_tracks;
  }
  const uint32_t stream_id = *stream;
  // Ids run from 1 in order of recognition, whatever the kind: after one video and one sound
  // track, the next stream gets 3.
  track.track_id = uint32_t{statistic.video_tracks} + statistic.sound_tracks;
  if (tracks_.count(track.track_id) != 0) return kMuxStreamNotSupported;  // counters wrapped
  ++statistic.detected_streams;
  // The caller's id is replaced by the track id in the output lists, so that FindOutput answers
  // for the id the caller receives and uses from now on.
  for (auto& [output, streams] : output_streams_) {
    for (uint32_t& id : streams)
      if (id == stream_id) id = track.track_id;
  }
  if (CMXFFile* file = FileOf(track.output_index)) file->SetTrackKey(track.track_id);

  BufferTrackDescriptor descriptor;
  descriptor.track_id = track.track_id;
  descriptor.handler = track.handler;
  descriptor.codec = track.codec;
  descriptor.codec_argument = track.codec_argument;
  // Sound takes the frame rate here, not its kHz rate: at 25/1 the word is 25000.
  descriptor.time_scale = TimeScaleWord(track.handler == kHandlerSound ? double(track.frame_rate_numerator) /
                                                                             track.frame_rate_denominator
                                                                       : track.rate);
  descriptor.frame_size = track.frame_size;
  if (buffers_->SetUpTrack(descriptor, track.frame_duration) == nullptr) return kMuxNoMemory;
  // RegisterTrack passes on a pointer to the description, so it is given the stored entry and not
  // the parameter, which ends with this call.
  const EngineTrack& stored = tracks_[track.track_id] = track;
  *stream = track.track_id;
  ++detected_streams_;
  return RegisterTrack(stored);
}

int32_t CMuxerEngine::RegisterTrack(const EngineTrack& track) {
  MXFTrackInfo info;
  info.drop_frame_override_present = 1;
  info.drop_frame_override = drop_frame_;
  info.start_timecode = start_timecode_;
  info.stream_description = &track.description;
  if (track.handler == kHandlerVideo) {
    info.track_key_base = kPictureKeyBase;
    info.edit_rate_numerator = track.rate_numerator;
    info.edit_rate_denominator = track.rate_denominator;
    info.label = track.codec == kCodecDV
                     ? UL({0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x02, 0x02,
                           0x60, 0x02})
                     : Label(settings_.mpeg2_label_v1 != 0 ? "MPEGESFrameWrap_old" : "MPEGESFrameWrap");
  } else {
    info.track_key_base = kSoundKeyBase;
    // P2 sound is wrapped as one clip and counted in samples; otherwise it is wrapped frame by
    // frame and counted in video frames.
    info.label = Label(IsP2() ? "AES3_382_ClipWrap" : "AES3_382_FrameWrap");
    info.edit_rate_numerator = IsP2() ? track.rate_numerator : track.frame_rate_numerator;
    info.edit_rate_denominator = IsP2() ? track.rate_denominator : track.frame_rate_denominator;
  }
  // Outside P2 every file is told of every track, and the essence flag marks the one file that
  // carries it. A failure returns at once, with the tracks already added left in place.
  for (const auto& [output, file] : files_) {
    // An OP-Atom file lists only its own essence: players take the other
    // files' tracks for streams they cannot read.
    const bool own = output == track.output_index;
    if (IsP2() && !own) continue;
    if (IsP2()) file->SetClipName(clip_name_);
    // A picture brings a timecode track at its own edit rate, added just ahead of it; sound brings
    // none.
    if (track.handler == kHandlerVideo) {
      MXFTrackInfo timecode;
      timecode.track_key_base = kTimecodeKeyBase;
      timecode.label = Label("TimeCode12MData");
      timecode.edit_rate_numerator = track.rate_numerator;
      timecode.edit_rate_denominator = track.rate_denominator;
      timecode.drop_frame_override_present = 1;
      timecode.drop_frame_override = drop_frame_;
      timecode.start_timecode = start_timecode_;
      const int32_t code = file->AddTrack(&timecode);
      if (code < 0) return code;
    }
    // The writer points every track at the file's own package.
    info.essence_flag = own ? 1 : 0;
    const int32_t code = file->AddTrack(&info);
    if (code < 0) return code;
  }
  return kMuxOk;
}

// The flag is set only after every file has written its header; the first failure stops the loop
// and leaves it unset.
int32_t CMuxerEngine::WriteHeaders() {
  for (const auto& [output, file] : files_) {
    const int32_t code = file->WriteHeader();
    if (code < 0) return code;
  }
  headers_written_ = true;
  return kMuxOk;
}

// ---- Services of the file writers ----

uint64_t CMuxerEngine::GetOutputBytes(uint32_t output_index) {
  // An index outside the statistic's array reads as nothing written.
  if (output_index >= kStatisticOutputs) return 0;
  return owner_.statistic().appended_bytes[output_index];
}

uint64_t CMuxerEngine::GetTrackBytes(uint32_t track_key) {
  return buffers_ ? static_cast<uint64_t>(buffers_->TrackBytes(track_key)) : 0;
}

// Ownership passes to the owner, which frees the request even when it cannot queue it, so the
// caller must not use it afterwards.
int32_t CMuxerEngine::QueueOutput(mxf_output_request* request) {
  return owner_.append_output(request);
}

// The engine is returned before Init has run. Lack of memory shows as an exception, not as null.
std::unique_ptr<IMuxerEngine> mxf_make_muxer_engine(CMuxer& owner) {
  return std::make_unique<CMuxerEngine>(owner);
}
