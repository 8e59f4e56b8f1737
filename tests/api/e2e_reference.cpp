// Expected output of a stream for the end-to-end test: every picture as libavcodec decodes
// the stream's H.264 frames, through the comb filter where the stream's interlace mode and
// size select it, and the sound as 16-bit PCM expanded from its G.711 blocks.
//
// usage: api_e2e_reference STREAM PICTURES_OUT PCM_OUT
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "av_reference.h"
#include "engine/deinterlace/deinterlace.h"
#include "wzdecode/wzsp.h"

namespace {

// Encoding codes carried in the stream's audio frames; any other code on a non-empty audio frame
// ends the run with status 1.
constexpr uint32_t kUlaw = 22;
constexpr uint32_t kAlaw = 14;

// G.711 mu-law as ITU tabulates it, except that this format gives the two zero codes a
// small signed value (0x7F: -2, 0xFF: +2).
int16_t ExpandUlaw(uint8_t code) {
    // The formula below would give 0 for both codes: 0x7F inverts to 0x80 and 0xFF to 0x00, each
    // with magnitude 0x84, which the bias cancels.
    if (code == 0x7F) return -2;
    if (code == 0xFF) return 2;
    const int value = static_cast<uint8_t>(~code);
    // Code 0x00 inverts to 0xFF: (15 << 3) + 0x84 = 252, shifted by 7 gives 32256, and taking the
    // bias off again leaves -32124, since a set top bit means negative here.
    const int magnitude = (((value & 0x0F) << 3) + 0x84) << ((value >> 4) & 7);
    return static_cast<int16_t>((value & 0x80) != 0 ? 0x84 - magnitude : magnitude - 0x84);
}

// G.711 A-law as ITU tabulates it.
int16_t ExpandAlaw(uint8_t code) {
    const int value = code ^ 0x55;
    const int segment = (value >> 4) & 7;
    int magnitude = ((value & 0x0F) << 4) + 8;
    // Segment 0 has no implied leading bit; the others add 0x100 before scaling. Code 0xAA becomes
    // 0xFF after the XOR: 248 + 256 = 504, shifted by 6 gives 32256, positive because the top bit
    // is set.
    if (segment > 0) magnitude = (magnitude + 0x100) << (segment - 1);
    return static_cast<int16_t>((value & 0x80) != 0 ? magnitude : -magnitude);
}

bool WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bool(out);
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "api_e2e_reference: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return Fail("usage: api_e2e_reference STREAM PICTURES_OUT PCM_OUT");
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (stream.empty()) return Fail(std::string("cannot read ") + argv[1]);

    void* parser = WZSP_Init(nullptr, 0);
    if (parser == nullptr) return Fail("no parser");
    // The whole file goes in at once, so the loop below only drains the parser and never refills
    // it.
    WZSP_InputData(parser, stream.data(), static_cast<uint32_t>(stream.size()));
    std::vector<wz::samplegen::EncodedFrame> video;
    std::vector<uint8_t> pcm;
    uint32_t width = 0, height = 0, interlace_mode = 0;
    while (const WZ_FRAME_INFO* frame = WZSP_GetNextFrame(parser)) {
        if (frame->payload_length == 0) continue;
        if (frame->frame_type == WZ_FRAME_VIDEO) {
            if (frame->encoding != 4) return Fail("not an H.264 stream");
            const bool key = frame->frame_subtype == 0;
            // Size and interlace mode come from key frames alone, and the last key frame's values
            // are applied to every picture after decoding.
            if (key) {
                width = frame->width;
                height = frame->height;
                interlace_mode = frame->interlace_mode;
            }
            // The payload is copied because decoding starts only after the parser has been freed.
            video.push_back({std::vector<uint8_t>(frame->payload, frame->payload + frame->payload_length), key});
        } else if (frame->frame_type == WZ_FRAME_AUDIO) {
            if (frame->encoding != kUlaw && frame->encoding != kAlaw) return Fail("audio is not G.711");
            for (uint32_t i = 0; i < frame->payload_length; ++i) {
                const int16_t sample =
                    frame->encoding == kUlaw ? ExpandUlaw(frame->payload[i]) : ExpandAlaw(frame->payload[i]);
                // Low byte first whatever the host's byte order: -2 is stored as FE FF.
                pcm.push_back(static_cast<uint8_t>(sample & 0xFF));
                pcm.push_back(static_cast<uint8_t>((sample >> 8) & 0xFF));
            }
        }
    }
    WZSP_Free(parser);

    std::vector<wz::decoders::testing::Picture> pictures;
    std::string error;
    if (!wz::decoders::testing::ReferenceDecode(wz::samplegen::Codec::H264, video, &pictures, &error))
        return Fail(error);
    std::vector<uint8_t> all;
    for (auto& picture : pictures) {
        // I420 takes one and a half bytes per pixel, so 352x288 needs 152064. The check comes
        // before the filter, which works in place on a buffer taken to have these dimensions.
        if (picture.size() != size_t{width} * height * 3 / 2) return Fail("picture size differs from the key frames'");
        wz::DeinterlaceIfSelected(interlace_mode, picture.data(), width, height);
        all.insert(all.end(), picture.begin(), picture.end());
    }
    if (!WriteAll(argv[2], all) || !WriteAll(argv[3], pcm)) return Fail("cannot write the output");
    std::printf("%zu pictures of %ux%u, %zu PCM bytes\n", pictures.size(), width, height, pcm.size());
    return 0;
}
