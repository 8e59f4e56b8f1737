// Writes the seed inputs of the parser fuzz target: short streams of the three formats made
// by our own muxer, each behind a few fuzz option headers.
// Usage: fuzz_seed_writer SEEDS CORPUS... (every folder is emptied first, so that every
// bounded run starts from the same inputs).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "writer/stream_writer.h"

namespace {

using namespace wz::writer;

// Fills n bytes with values from 0x80 to 0xEF only, so a payload holds no zero byte and no ASCII
// letter and cannot imitate a 00 00 01 start code or a text tag such as WZAV. The step of 7 modulo
// 0x70 repeats every 16 bytes: with seed 1, bytes 0 and 16 are both 0x81.
std::vector<uint8_t> Payload(size_t n, uint8_t seed) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(0x80 + (i * 7 + seed) % 0x70);
    return bytes;
}

// Builds two picture groups, each a key frame, three audio and picture pairs, then text and data
// records. All records carry the same time, so only the sequence numbers, 1 to 4 and then 5 to 8,
// tell the pictures' order.
std::vector<uint8_t> Stream(Format format) {
    StreamWriter w(format);
    const auto video = Payload(300, 1);
    const auto audio = Payload(160, 2);
    const auto data = Payload(20, 3);
    const uint32_t when = PackDateTime(2025, 1, 2, 3, 4, 5);
    uint32_t seq = 1;
    for (int gop = 0; gop < 2; ++gop) {
        VideoFrame key{.kind = VideoKind::Key,
                       .encoding = gop == 0 ? 4u : 1u,
                       .width = 704,
                       .height = 576,
                       .frame_rate = 25,
                       .interlace_mode = 1,
                       .h264_variant = 2,
                       .datetime = when,
                       .sequence = seq++,
                       .payload = video};
        // Only the second key frame of a standard stream gets this extension layout; the first
        // keeps the default, so one seed covers both.
        if (format == Format::Standard && gop == 1) key.extension = KeyExtension::Block82Then81;
        w.AddVideo(key);
        for (int i = 0; i < 3; ++i) {
            w.AddAudio(AudioFrame{
                .codec = 22, .rate_code = 2, .channels = 1, .datetime = when, .payload = audio});
            // The pictures are P, P, B with 100, 140 and 180 bytes; the span's first() needs these
            // to stay within the 300 bytes of video.
            w.AddVideo(VideoFrame{.kind = i == 2 ? VideoKind::B : VideoKind::P,
                                  .datetime = when,
                                  .sequence = seq++,
                                  .payload = std::span(video).first(100 + 40 * i)});
        }
        w.AddText("seed text", when);
        w.AddData(5, data, when);
        if (format == Format::New) w.AddShortInfo(7);
    }
    return w.bytes();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: fuzz_seed_writer SEEDS CORPUS...\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    for (int i = 1; i < argc; ++i) {
        std::filesystem::remove_all(argv[i]);
        std::filesystem::create_directories(argv[i]);
    }
    // Options: whole stream in one chunk; 1-byte chunks; mixed small chunks with resets; the
    // whole stream and mixed small chunks on read-only pages.
    const std::vector<std::vector<uint8_t>> headers = {
        {0x38, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
        {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0x05, 0x10, 0x03, 0x40, 0x07, 0x22, 0x0B, 0x90, 0x31},
        {0x78, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
        {0x41, 0x10, 0x03, 0x40, 0x07, 0x22, 0x0B, 0x90, 0x31},
    };
    const struct {
        const char* name;
        Format format;
    } formats[] = {{"std", Format::Standard}, {"avs", Format::Avs}, {"new", Format::New}};
    for (const auto& f : formats) {
        const auto stream = Stream(f.format);
        for (size_t h = 0; h < headers.size(); ++h) {
            std::ofstream out(dir / (std::string(f.name) + "_" + std::to_string(h)),
                              std::ios::binary);
            out.write(reinterpret_cast<const char*>(headers[h].data()),
                      static_cast<std::streamsize>(headers[h].size()));
            out.write(reinterpret_cast<const char*>(stream.data()),
                      static_cast<std::streamsize>(stream.size()));
            if (!out) return 1;
        }
    }
    return 0;
}
