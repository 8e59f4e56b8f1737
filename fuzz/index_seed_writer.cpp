// Writes the seed inputs of the index fuzz target: H.264 and MPEG-4 streams of the test
// pattern with B frames and a pause in the recording, in all three formats, each behind the
// target's 9 option bytes.
//   index_seed_writer SEED_DIR CORPUS_DIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "samplegen/test_pattern.h"
#include "writer/stream_writer.h"

namespace fs = std::filesystem;

namespace {

// Each pair of format and codec gives one short stream, which main puts behind a fixed header and
// saves as its own file. Stream encodes 30 small pictures, hands them to a StreamWriter in the
// order the encoder returned them, and gives back the writer's bytes. An empty result means that
// encoding failed; main then ends with status 1, and files already written stay.
std::vector<uint8_t> Stream(wz::writer::Format format, wz::samplegen::Codec codec, int b_frames) {
    wz::samplegen::VideoParams params;
    params.codec = codec;
    params.width = 64;
    params.height = 48;
    params.frames = 30;
    params.gop = 10;
    params.b_frames = b_frames;
    std::vector<wz::samplegen::EncodedFrame> frames;
    std::string error;
    if (!wz::samplegen::EncodeTestPattern(params, &frames, &error)) return {};
    wz::writer::StreamWriter out(format);
    uint32_t sequence = 0;
    int group = -1;
    for (const wz::samplegen::EncodedFrame& f : frames) {
        if (f.key) ++group;
        wz::writer::VideoFrame v;
        v.kind = f.key ? wz::writer::VideoKind::Key
                 : f.b ? wz::writer::VideoKind::B
                       : wz::writer::VideoKind::P;
        v.encoding = codec == wz::samplegen::Codec::H264 ? 4 : 1;
        v.width = 64;
        v.height = 48;
        // group counts key frames from 0, so the seconds run 0, 1, then 30: frames from the third
        // key frame on are stamped 29 seconds after the group before.
        v.datetime = wz::writer::PackDateTime(2024, 3, 1, 10, 0, group == 2 ? 30 : group);
        v.sequence = ++sequence;
        v.payload = f.data;
        out.AddVideo(v);
    }
    out.AddText("end");
    return out.bytes();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: index_seed_writer SEED_DIR CORPUS_DIR\n");
        return 2;
    }
    const fs::path seeds = argv[1];
    fs::remove_all(argv[2]);
    fs::create_directories(argv[2]);
    fs::create_directories(seeds);
    // Mixed chunks of 8 to 512 bytes, in writable memory and on read-only pages (bit 4).
    const std::vector<uint8_t> header = {0x03, 0x10, 0x03, 0x40, 0x07, 0x22, 0x0B, 0x90, 0x31};
    int written = 0;
    for (const auto format :
         {wz::writer::Format::Standard, wz::writer::Format::Avs, wz::writer::Format::New}) {
        for (const auto codec : {wz::samplegen::Codec::H264, wz::samplegen::Codec::Mpeg4}) {
          for (const uint8_t read_only : {uint8_t{0}, uint8_t{0x10}}) {
            std::vector<uint8_t> input = header;
            input[0] = static_cast<uint8_t>(input[0] | read_only);
            const std::vector<uint8_t> stream = Stream(format, codec, 2);
            if (stream.empty()) return 1;
            input.insert(input.end(), stream.begin(), stream.end());
            std::ofstream(seeds / ("seed" + std::to_string(written++)), std::ios::binary)
                .write(reinterpret_cast<const char*>(input.data()),
                       static_cast<std::streamsize>(input.size()));
          }
        }
    }
    return 0;
}
