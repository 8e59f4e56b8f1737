// Writes a test-pattern stream with B frames, which the tool's sample command does not make:
//   bframe_sample OUT std|avs|new h264|mpeg4 B_FRAMES SECONDS
// 176x144 at 25 frames per second, a key frame every second, closed groups.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "samplegen/test_pattern.h"
#include "writer/stream_writer.h"

namespace {

// Turns the arguments into encoder settings, encodes the whole pattern in memory, wraps each
// encoded frame as a stream frame and writes the finished bytes in one go. The output file is
// opened last, so a failed encode leaves an existing file untouched. The exit status is 2 for a
// wrong argument count and 1 for a failed encode or write.
constexpr int kWidth = 176;
constexpr int kHeight = 144;
constexpr int kFrameRate = 25;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: bframe_sample OUT std|avs|new h264|mpeg4 B_FRAMES SECONDS\n");
        return 2;
    }
    const std::string format = argv[2], codec = argv[3];
    wz::samplegen::VideoParams params;
    // Any word other than mpeg4 selects H.264, just as an unknown format word selects the standard
    // format below.
    params.codec = codec == "mpeg4" ? wz::samplegen::Codec::Mpeg4 : wz::samplegen::Codec::H264;
    params.width = kWidth;
    params.height = kHeight;
    params.frame_rate = kFrameRate;
    params.gop = kFrameRate;
    params.b_frames = std::atoi(argv[4]);
    // SECONDS 3 gives 75 frames.
    params.frames = std::atoi(argv[5]) * kFrameRate;
    std::vector<wz::samplegen::EncodedFrame> frames;
    std::string error;
    if (!wz::samplegen::EncodeTestPattern(params, &frames, &error)) {
        std::fprintf(stderr, "bframe_sample: %s\n", error.c_str());
        return 1;
    }
    wz::writer::StreamWriter out(format == "avs"   ? wz::writer::Format::Avs
                                 : format == "new" ? wz::writer::Format::New
                                                   : wz::writer::Format::Standard);
    uint32_t sequence = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        wz::writer::VideoFrame v;
        // The key flag is tested first, so it wins over the B flag; a frame with neither is a P
        // frame.
        v.kind = frames[i].key ? wz::writer::VideoKind::Key
                 : frames[i].b ? wz::writer::VideoKind::B
                               : wz::writer::VideoKind::P;
        v.encoding = params.codec == wz::samplegen::Codec::H264 ? 4 : 1;
        v.width = kWidth;
        v.height = kHeight;
        v.frame_rate = kFrameRate;
        // Integer division keeps one second for 25 frames: frames 0 to 24 carry 12:00:00, frame 25
        // carries 12:00:01.
        v.datetime = wz::writer::PackDateTime(2026, 1, 1, 12, 0, static_cast<int>(i / kFrameRate));
        v.sequence = ++sequence;
        v.payload = frames[i].data;
        out.AddVideo(v);
    }
    out.AddText("end");  // closes the last video frame
    std::FILE* f = std::fopen(argv[1], "wb");
    const std::vector<uint8_t>& bytes = out.bytes();
    // The close belongs to the test because buffered bytes may reach the disk only then, and a
    // full disk would show up there.
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
        std::fclose(f) != 0) {
        std::fprintf(stderr, "bframe_sample: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
