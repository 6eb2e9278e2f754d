// Program streams made by ffmpeg taken apart by the demultiplexer: every
// elementary stream's payload equals ffmpeg's stream copy byte for byte,
// its packets sit at the positions, with the sizes and time stamps, that
// ffprobe shows without parsing, whatever the block sizes; detection
// reports the kinds and parameters ffprobe reports.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "parsing/core/detection/detect_pes.h"
#include "parsing/core/ps/ps_demuxer.h"
#include "tests/common/test_support.h"
#include "tests/interop/common/probe_sections.h"
#include "tests/interop/parsing/container_demux_check.h"
#include "tests/parsing/support/demux_recorder.h"
#include "tests/parsing/support/media_fixtures.h"
#include "tests/parsing/support/ps_writer.h"

namespace {

using test_parsing::DemuxRecorder;
using test_parsing::RecordedStream;

using test_parsing::ProbedPacket;
using test_parsing::Text;

// Runs one PSDemuxer over the whole byte vector. The seed goes along with the block size, so two
// runs with the same size can still differ. A check that needs the stream descriptors belongs in
// inspect, because it is called while they still exist.
void Demux(const std::vector<uint8_t>& bytes, uint32_t blockSize, uint32_t seed, DemuxRecorder* recorder,
           const std::function<void()>& inspect = {}) {
  test_parsing::DemuxBytes<SPL_PS::PSDemuxer>(bytes, blockSize, seed, recorder, inspect);
}

// Each test makes a clip with Make and hands it to Check, which sets the demultiplexer's result
// against two independent readings of the same file: ffprobe's packet list from ProbePackets and
// ffmpeg's stream copies from Extract. All clips and copies land in dir, so names within one test
// must differ.
class ProgramStream : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip raised in SetUp also keeps the test body from running, so the tests need not ask for
    // these two tools again.
    if (!test::have_tool("ffmpeg") || !test::have_tool("ffprobe")) GTEST_SKIP() << "ffmpeg/ffprobe missing";
    dir = test::scratch_dir();
  }

  // Packets of each ffprobe stream id, as the demuxer delivers them (the
  // streams' ids do not depend on parsing), from one ffprobe run.
  std::map<uint32_t, std::vector<ProbedPacket>> ProbePackets(const std::string& path) {
    // The noparse flag keeps ffprobe from regrouping the data into frames, and nofillin from
    // computing missing time stamps. What is left is one entry per packet of the container, which
    // can be compared one to one with the recorded packets.
    auto probed = test::probe_sections(
        path, "-fflags +noparse+nofillin -show_entries stream=index,id:packet=stream_index,pos,size,pts");
    // A packet section names its stream only by index, so the ids are collected first and the
    // packets filed under them afterwards.
    std::map<std::string, uint32_t> idOfIndex;
    for (const auto& stream : probed["stream"]) {
      // Base 16 accepts the 0x prefix, so "0x1e0" becomes 480, the same key as 0x1E0 in the tests.
      idOfIndex[stream.get("index")] = static_cast<uint32_t>(std::stoul(stream.get("id"), nullptr, 16));
    }
    std::map<uint32_t, std::vector<ProbedPacket>> packets;
    for (const auto& packet : probed["packet"]) {
      // The values stay text because ffprobe writes "N/A" where a packet has no time stamp; Check
      // compares them as text too.
      packets[idOfIndex[packet.get("stream_index")]].push_back(
          {packet.get("pos"), packet.get("size"), packet.get("pts")});
    }
    return packets;
  }

  // The two strip counts can differ for one stream. For LPCM in sub-stream 0xA0, ffprobe leaves
  // out 4 bytes of each payload, while the decoded samples begin only after 7, so strip is 4 and
  // dataStrip is 7. An empty format means that there is no copy to compare, and only type,
  // positions, sizes and time stamps are checked.
  struct Expected {
    uint32_t id;
    SPL::E_StreamType type;
    std::string format;  // ffmpeg muxer of the stream copy
    uint32_t strip;      // sub-stream header bytes that ffprobe does not count
    uint32_t dataStrip;  // bytes in front of each packet's payload that the copy does not hold
  };

  // ffmpeg's stream copy of each expected stream with a format, by ffprobe
  // id (for "s16be" its decoded samples), all from one ffmpeg start.
  std::map<uint32_t, std::vector<uint8_t>> Extract(const std::string& path,
                                                   const std::vector<Expected>& expected) {
    std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -y -i " + test::shell_quote(path);
    std::map<uint32_t, std::string> outputs;
    for (const Expected& stream : expected) {
      if (stream.format.empty()) continue;
      // The file name holds the id in decimal: stream 0x1E0 copied as mpeg2video goes to
      // 480.mpeg2video.
      outputs[stream.id] = Text(dir, "/", stream.id, ".", stream.format);
      // ffmpeg applies output options to the next output file only, so each stream repeats its own
      // map, codec and format. The map selects by container id, written in hex as in 0:i:0x1e0.
      // For s16be the copy option is left out, so that the sound is decoded to plain big-endian
      // samples.
      command += Text(" -map 0:i:0x", std::hex, stream.id, std::dec,
                      (stream.format == "s16be" ? " -f " : " -c copy -f "), stream.format, " ",
                      test::shell_quote(outputs[stream.id]));
    }
    std::map<uint32_t, std::vector<uint8_t>> copies;
    // Without an output file ffmpeg would end with an error, so it is not started when no stream
    // asks for a copy.
    if (outputs.empty()) return copies;
    const auto result = test::run_command(command);
    EXPECT_EQ(result.exit_code, 0) << command;
    for (const auto& [id, out] : outputs) copies[id] = test::read_file(out);
    return copies;
  }

  // Demuxes in every block size; checks packets, payloads and kinds.
  // inspect(streams) runs while the descriptors exist.
  std::map<uint32_t, RecordedStream> Check(
      const std::string& path, const std::vector<Expected>& expected,
      const std::function<void(const std::map<uint32_t, RecordedStream>&)>& inspect = {}) {
    EXPECT_FALSE(path.empty());
    const auto bytes = test::read_file(path);
    EXPECT_TRUE(SPL_PS::DetectPES::IsProgramStream(bytes.data(), static_cast<uint32_t>(bytes.size())));
    const auto probed = ProbePackets(path);
    auto copies = Extract(path, expected);
    DemuxRecorder reference;
    // This run is the one measured against ffprobe and ffmpeg; the other block sizes are then
    // measured against it. inspect is called inside it, so before the comparisons further down.
    Demux(bytes, 2048, 0, &reference, [&] {
      if (inspect) inspect(reference.streams);
    });
    for (const Expected& stream : expected) {
      SCOPED_TRACE(Text("stream 0x", std::hex, stream.id));
      const auto found = reference.streams.find(stream.id);
      // A missing stream is reported and passed over, so the remaining streams are still checked.
      // The fatal ASSERT macros cannot be used here, as they need a function that returns void.
      if (found == reference.streams.end()) {
        ADD_FAILURE() << "stream not found";
        continue;
      }
      const RecordedStream& recorded = found->second;
      EXPECT_EQ(recorded.type, stream.type);
      // Throws if ffprobe shows no packet for this id, so an expected stream must exist in the
      // file itself.
      const auto& packets = probed.at(stream.id);
      EXPECT_EQ(recorded.packets.size(), packets.size());
      // The count was compared above; the smaller of the two bounds the loop so that a difference
      // there does not read past either list.
      for (size_t i = 0; i < std::min(packets.size(), recorded.packets.size()); ++i) {
        const auto& packet = recorded.packets[i];
        EXPECT_EQ(Text(packet.position), packets[i].pos) << i;
        // The recorded payload still holds the sub-stream header. An AC-3 payload of 2010 bytes
        // with a strip of 4 must therefore match a packet of 2006 bytes in ffprobe.
        EXPECT_EQ(Text(packet.payload.size() - stream.strip), packets[i].size) << i;
        EXPECT_EQ(packet.hasPts ? Text(packet.pts) : "N/A", packets[i].pts) << i;
      }
      if (!stream.format.empty()) {
        // The strip is taken off every packet before joining, not once from the whole, since each
        // packet carries its own header.
        EXPECT_TRUE(recorded.Payload(stream.dataStrip) == copies[stream.id]);
      }
    }
    int seed = 0;
    // The seed counts from 1 to 6, so the two runs with block size 0 get seeds 5 and 6 and are not
    // the same run twice.
    for (uint32_t blockSize : {1u, 7u, 188u, 65536u, 0u, 0u}) {
      DemuxRecorder other;
      Demux(bytes, blockSize, ++seed, &other);
      // This has to come before the loop below, where the index operator adds an empty entry for a
      // stream that is absent and would hide the difference in number.
      EXPECT_EQ(other.streams.size(), reference.streams.size()) << blockSize;
      for (const auto& [id, stream] : reference.streams) {
        EXPECT_TRUE(other.streams[id].packets == stream.packets)
            << "block size " << blockSize << " stream " << id;
      }
    }
    // The returned copy is good for types, packets and payloads. Its descriptor pointers must not
    // be followed any more, as the demultiplexing has ended; use inspect for that.
    return reference.streams;
  }

  std::string Make(const std::string& name, const std::string& arguments) {
    return test_parsing::MakeClip(dir, name, arguments);
  }

  std::string dir;
};

// Both strings end in a space because the tests join them directly with further arguments. The
// picture source gives 50 frames, 25 a second for 2 seconds.
const std::string kPicture = "-f lavfi -i testsrc=size=352x288:rate=25:duration=2 ";
const std::string kSound = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 ";

TEST_F(ProgramStream, VobWithMpeg2VideoAndMp2) {
  const std::string path =
      Make("a.vob", kPicture + kSound + "-c:v mpeg2video -b:v 2M -c:a mp2 -b:a 192k -f vob");
  const auto streams =
      Check(path, {{0x1E0, SPL::ST_MPEGVideo, "mpeg2video", 0, 0}, {0x1C0, SPL::ST_MPEGAudio, "mp2", 0, 0}});
  // Check looks only for the streams it was told to expect, so an extra one would go unnoticed
  // without this count.
  ASSERT_EQ(streams.size(), 2u);
}

}  // namespace

// Navigation packets (private stream 2, sub-streams 0 and 1) reach one
// pass-through stream, every one of them.
TEST_F(ProgramStream, DvdWithNavigationPackets) {
  const std::string path = Make("d.vob", kPicture + kSound + "-c:v mpeg2video -c:a mp2 -f dvd");
  const auto streams = Check(path, {{0x1BF, SPL::ST_PassThrough, "", 0, 0},
                                    {0x1E0, SPL::ST_MPEGVideo, "mpeg2video", 0, 0},
                                    {0x1C0, SPL::ST_MPEGAudio, "mp2", 0, 0}});
  ASSERT_TRUE(streams.count(0x1BF));
  std::set<uint8_t> subStreams;
  // The sub-stream number is the first payload byte. An empty payload makes at(0) throw and fails
  // the test.
  for (const auto& packet : streams.at(0x1BF).packets) subStreams.insert(packet.payload.at(0));
  // Equality of the sets asks for at least one packet of each kind and for no other sub-stream
  // number.
  EXPECT_EQ(subStreams, (std::set<uint8_t>{0, 1}));
}

// Two separate things are asked of a stream with MPEG-1 pack headers: detection must refuse it,
// and the demultiplexer, when fed with it all the same, must not announce a stream.
TEST_F(ProgramStream, Mpeg1SystemStreamIsNoProgramStream) {
  const std::string path = Make("m1.mpg", kPicture + "-c:v mpeg1video -f mpeg");
  ASSERT_FALSE(path.empty());
  const auto bytes = test::read_file(path);
  EXPECT_FALSE(SPL_PS::DetectPES::IsProgramStream(bytes.data(), static_cast<uint32_t>(bytes.size())));
  DemuxRecorder recorder;
  Demux(bytes, 2048, 0, &recorder);
  EXPECT_TRUE(recorder.streams.empty());
}

// AC-3 and DVD LPCM in private stream 1: the AC-3 payloads hold the 4-byte
// sub-stream header in front of the frames, the LPCM payloads the 7 bytes
// of sub-stream id and LPCM header in front of the samples.
TEST_F(ProgramStream, VobWithAc3AndLpcm) {
  const std::string path = Make("c.vob", kPicture + kSound +
                                             "-f lavfi -i sine=frequency=660:sample_rate=48000:duration=2 "
                                             "-map 0 -map 1 -map 2 -c:v mpeg2video -c:a:0 ac3 -ac:a:0 2 "
                                             "-c:a:1 pcm_dvd -ac:a:1 2 -f vob");
  const auto probed =
      test_parsing::Probe(path, "-show_entries stream=id,sample_rate,channels,bits_per_raw_sample");
  // Finds the probed stream by its id as ffprobe prints it, in lower-case hex. An id that is not
  // there gives an empty record.
  const auto parameters = [&](const std::string& id) {
    for (const auto& stream : probed) {
      if (stream.Get("id") == id) return stream;
    }
    return test_parsing::ProbeRecord{};
  };
  Check(path,
        {{0x1E0, SPL::ST_MPEGVideo, "mpeg2video", 0, 0},
         {0x80, SPL::ST_AC3, "ac3", 4, 4},
         {0xA0, SPL::ST_PrivateSubStreams, "s16be", 4, 7}},
        [&](const std::map<uint32_t, RecordedStream>& streams) {
          const auto& ac3 =
              static_cast<const SPL_AC3::AC3StreamDescriptor*>(streams.at(0x80).descriptor)->GetHeader();
          EXPECT_EQ(Text(ac3.sampleRate), parameters("0x80").Get("sample_rate"));
          // A byte-sized integer would be written as a character; the conversion to unsigned makes
          // it digits, such as "2".
          EXPECT_EQ(Text(unsigned{ac3.channels}), parameters("0x80").Get("channels"));
          const auto& lpcm =
              static_cast<const SPL_LPCM::LPCMStreamDescriptor*>(streams.at(0xA0).descriptor)->GetHeader();
          // The text key is lower-case "0xa0" because the ids are compared as strings, whereas the
          // map key 0xA0 is a number.
          EXPECT_EQ(Text(lpcm.sampleRate), parameters("0xa0").Get("sample_rate"));
          EXPECT_EQ(Text(unsigned{lpcm.channels}), parameters("0xa0").Get("channels"));
          EXPECT_EQ(Text(lpcm.bitsPerSample), parameters("0xa0").Get("bits_per_raw_sample"));
        });
}

TEST_F(ProgramStream, VobWithH264) {
  const std::string path = Make("h.vob", kPicture + "-c:v libx264 -preset veryfast -f vob");
  const auto probed = test_parsing::Probe(path, "-show_entries stream=width,height");
  // ffmpeg's muxer puts H.264 at stream id 0xE2 rather than 0xE0, hence the key 0x1E2.
  Check(path, {{0x1E2, SPL::ST_H264, "h264", 0, 0}}, [&](const std::map<uint32_t, RecordedStream>& streams) {
    const auto& sps =
        static_cast<const SPL_H264::H264StreamDescriptor*>(streams.at(0x1E2).descriptor)->GetSeqParSet();
    // The sequence parameter set counts 16-pixel macroblocks, less one: 352 is (21 + 1) * 16 and
    // 288 is (17 + 1) * 16. The sum works without cropping because both sides of the picture are
    // multiples of 16; a clip of another size would need the cropping fields too.
    EXPECT_EQ(Text((sps.pic_width_in_mbs_minus1 + 1) * 16), probed.at(0).Get("width"));
    EXPECT_EQ(Text((sps.pic_height_in_map_units_minus1 + 1) * 16), probed.at(0).Get("height"));
  });
}

TEST_F(ProgramStream, VobWithMpeg4) {
  const std::string path = Make("m4.vob", kPicture + kSound + "-c:v mpeg4 -b:v 1M -c:a mp2 -f vob");
  Check(path, {{0x1E0, SPL::ST_MPEG4Video, "m4v", 0, 0}, {0x1C0, SPL::ST_MPEGAudio, "mp2", 0, 0}},
        [&](const std::map<uint32_t, RecordedStream>& streams) {
          test_parsing::ExpectMpeg4AsProbed(streams.at(0x1E0).descriptor, path);
        });
}

// Sub-pictures added by spumux are detected and get no stream; the video
// and sound around them arrive whole.
TEST_F(ProgramStream, SubPicturesFromSpumux) {
  if (!test::have_tool("spumux")) GTEST_SKIP() << "spumux missing";
  const std::string vob = Make("a.vob", kPicture + kSound + "-c:v mpeg2video -c:a mp2 -f vob");
  const std::string image = Make("sub.png",
                                 "-f lavfi -i color=c=black@0.0:s=320x64,format=rgba,"
                                 "drawbox=x=10:y=10:w=100:h=30:color=white@1:t=fill -frames:v 1");
  ASSERT_FALSE(vob.empty());
  ASSERT_FALSE(image.empty());
  const std::string xml = dir + "/sub.xml";
  const std::string spu = "image=\"" + image + "\"";
  // Two sub-pictures, from 0.2 to 1.0 and from 1.2 to 1.8 seconds, both within the 2-second clip.
  const std::string text = "<subpictures><stream><spu start=\"00:00:00.20\" end=\"00:00:01.00\" " + spu +
                           " force=\"yes\"/><spu start=\"00:00:01.20\" end=\"00:00:01.80\" " + spu +
                           "/></stream></subpictures>\n";
  test::write_file(xml, std::vector<uint8_t>(text.begin(), text.end()));
  const std::string path = dir + "/s.vob";
  // The command changes into dir, so the plain file names in it refer to the files made above. Its
  // exit code is spumux's once the change of directory has succeeded.
  ASSERT_EQ(test::run_command("cd " + test::shell_quote(dir) +
                              " && spumux -s 0 sub.xml < a.vob > s.vob 2>/dev/null")
                .exit_code,
            0);
  const auto probed = ProbePackets(path);
  // Shows that the sub-pictures really are in the file, as sub-stream 0x20. Otherwise the count of
  // two streams at the end would also hold for a file that never had any.
  ASSERT_EQ(probed.count(0x20), 1u);
  const auto streams =
      Check(path, {{0x1E0, SPL::ST_MPEGVideo, "mpeg2video", 0, 0}, {0x1C0, SPL::ST_MPEGAudio, "mp2", 0, 0}});
  EXPECT_EQ(streams.size(), 2u);
}

// Counts the frames that the codec stream behind a typed stream reports:
// every header of an audio stream, the picture headers of a video stream.
class FrameCounter : public SPL::StreamStateListener {
 public:
  void OnStateChanged(SPL::StreamStateHelper* helper) override {
    auto* video = dynamic_cast<SPL::StreamState<SPL_VES::E_VESStreamState>*>(helper);
    // The cast tells the two kinds apart. A helper that is not a video state gives null and each
    // of its reports counts; a video also reports other states, of which only the picture header
    // counts.
    if (!video || video->GetState() == SPL_VES::PictureHdr) ++count;
  }
  uint32_t count = 0;
};

// Records the payloads and counts the frames the codec streams report.
class CountingRecorder : public DemuxRecorder {
 public:
  // The listener is attached as soon as the stream is announced, so that it is in place for the
  // headers that follow.
  void OnStreamAdded(SPL_PS::PSPESStream& stream) override {
    DemuxRecorder::OnStreamAdded(stream);
    // The address of this entry is handed to the codec stream. That needs a container such as
    // std::map, whose entries stay in place when later streams add their own. The entry exists
    // with count 0 even if the stream has no codec stream.
    auto& counter = counters[test_parsing::ProbeId(*stream.GetKey())];
    if (auto* codec = dynamic_cast<SPL::StreamStateHelper*>(stream.GetCodecStream()))
      codec->AddListener(&counter);
  }
  std::map<uint32_t, FrameCounter> counters;
};

// ffmpeg's MPEG-2 video in unbounded packets and its ADTS AAC (which its
// program-stream muxer does not take) wrapped by hand: the payloads are the
// elementary streams, detection gives ffprobe's parameters, and the codec
// streams find every frame.
TEST_F(ProgramStream, AacAndUnboundedVideoWrappedByHand) {
  const std::string videoPath = Make("v.m2v", kPicture + "-c:v mpeg2video -b:v 1M -f mpeg2video");
  const std::string audioPath = Make("a.aac", kSound + "-ac 2 -c:a aac -b:a 96k -f adts");
  ASSERT_FALSE(videoPath.empty());
  ASSERT_FALSE(audioPath.empty());
  const auto video = test::read_file(videoPath);
  const auto audio = test::read_file(audioPath);
  test_parsing::PsWriter writer;
  size_t videoAt = 0, audioAt = 0;
  // Each round writes a pack, up to 2000 bytes of video and up to 700 of sound, until both are
  // used up. The step of 3600 is 40 ms on the 90 kHz clock. The pieces are cut without regard to
  // frames, so frames run across packets.
  for (uint64_t pts = 0; videoAt < video.size() || audioAt < audio.size(); pts += 3600) {
    writer.Pack();
    const size_t videoPiece = std::min<size_t>(2000, video.size() - videoAt);
    // Once the shorter stream has ended its piece is 0 bytes, and no empty packet is written for
    // it.
    if (videoPiece)
      writer.Pes({0xE0,
                  {video.begin() + static_cast<long>(videoAt),
                   video.begin() + static_cast<long>(videoAt + videoPiece)},
                  pts,
                  true});
    videoAt += videoPiece;
    const size_t audioPiece = std::min<size_t>(700, audio.size() - audioAt);
    // The sound's stamps are 1000 later than the video's of the same round (1000, 4600, 8200), so
    // a stamp given to the wrong stream would show.
    if (audioPiece)
      writer.Pes({0xC0,
                  {audio.begin() + static_cast<long>(audioAt),
                   audio.begin() + static_cast<long>(audioAt + audioPiece)},
                  pts + 1000});
    audioAt += audioPiece;
  }
  uint32_t seed = 0;
  for (uint32_t blockSize : {1u, 7u, 188u, 2048u, 65536u, 0u}) {
    SCOPED_TRACE(Text("block size ", blockSize));
    CountingRecorder recorder;
    Demux(writer.bytes, blockSize, ++seed, &recorder, [&] {
      // A failed ASSERT leaves only this lambda; the frame counts after Demux are still compared.
      ASSERT_EQ(recorder.streams.size(), 2u);
      const RecordedStream& videoStream = recorder.streams[0x1E0];
      const RecordedStream& audioStream = recorder.streams[0x1C0];
      EXPECT_EQ(videoStream.type, SPL::ST_MPEGVideo);
      EXPECT_EQ(audioStream.type, SPL::ST_AAC_ADTS);
      EXPECT_TRUE(videoStream.Payload() == video);
      EXPECT_TRUE(audioStream.Payload() == audio);
      size_t videoPackets = 0;
      for (const auto& packet : writer.packets) videoPackets += packet.streamId == 0xE0;
      ASSERT_EQ(videoStream.packets.size(), videoPackets);
      // The written list mixes both streams, so i walks over all of it while v counts only the
      // video packets that were delivered.
      for (size_t i = 0, v = 0; i < writer.packets.size(); ++i) {
        if (writer.packets[i].streamId != 0xE0) continue;
        EXPECT_EQ(videoStream.packets[v].position, writer.packets[i].position);
        EXPECT_EQ(videoStream.packets[v].pts, writer.packets[i].pts.value());
        ++v;
      }
      // The parameters are compared for one block size only, which saves starting ffprobe again
      // for each of the others. The return leaves the lambda, not the loop.
      if (blockSize != 2048) return;
      const auto videoProbe =
          test_parsing::Probe(videoPath, "-show_entries stream=width,height,r_frame_rate");
      const auto& seq = static_cast<const SPL_VES::VESStreamDetector*>(videoStream.descriptor)->GetSeqHdr();
      EXPECT_EQ(Text(seq.horizontal_size), videoProbe.at(0).Get("width"));
      EXPECT_EQ(Text(seq.vertical_size), videoProbe.at(0).Get("height"));
      EXPECT_EQ(videoProbe.at(0).Get("r_frame_rate"), "25/1");
      // In the MPEG-2 sequence header, code 3 stands for 25 frames a second, the rate just
      // confirmed by ffprobe.
      EXPECT_EQ(seq.frame_rate_code, 3);
      const auto audioProbe = test_parsing::Probe(audioPath, "-show_entries stream=sample_rate,channels");
      const auto& adts =
          static_cast<const SPL_AAC::AACStreamDescriptor*>(audioStream.descriptor)->GetHeader();
      EXPECT_EQ(Text(adts.sampleRate), audioProbe.at(0).Get("sample_rate"));
      EXPECT_EQ(Text(adts.channels), audioProbe.at(0).Get("channels"));
    });
    // Compared after Demux has returned, when the whole stream has been fed in. ffprobe counts the
    // frames it decodes from the original video file.
    EXPECT_EQ(Text(recorder.counters.at(0x1E0).count),
              test_parsing::Probe(videoPath, "-count_frames -show_entries stream=nb_read_frames")
                  .at(0)
                  .Get("nb_read_frames"));
    // An ADTS file gives one ffprobe packet for each frame, so the number of packet records is the
    // number of headers expected.
    EXPECT_EQ(recorder.counters.at(0x1C0).count,
              test_parsing::Probe(audioPath, "-show_entries packet=size").size());
  }
}
