// Writes the seed inputs of the decoder and playback fuzz targets from real material: the
// test pattern encoded by libavcodec (MPEG-4 Part 2 and H.264), G.711 and PCM tone blocks,
// and whole sample streams of the three formats made by our own muxer.
// Usage: decoder_seed_writer SEEDS CORPUS. Both folders are emptied first and get one
// subfolder per target: audio, mpeg4, h264, playback.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "decoders/mpeg4_vol.h"
#include "fuzz_input_layouts.h"
#include "samplegen/g711_encode.h"
#include "samplegen/test_pattern.h"
#include "writer/stream_writer.h"

namespace {

namespace fs = std::filesystem;
using wz::samplegen::Codec;
using wz::samplegen::EncodedFrame;

bool WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

void AppendLe16(std::vector<uint8_t>& out, size_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

bool Encode(Codec codec, int width, int height, int frames, int gop,
            std::vector<EncodedFrame>* out) {
    wz::samplegen::VideoParams params;
    params.codec = codec;
    params.width = width;
    params.height = height;
    params.frames = frames;
    params.gop = gop;
    std::string error;
    if (!wz::samplegen::EncodeTestPattern(params, out, &error)) {
        std::fprintf(stderr, "decoder_seed_writer: %s\n", error.c_str());
        return false;
    }
    return true;
}

std::vector<uint8_t> ToneBytes(size_t samples) {
    const std::vector<int16_t> tone =
        wz::samplegen::GenerateTone(8000, static_cast<double>(samples) / 8000.0, 1000.0);
    std::vector<uint8_t> bytes;
    for (int16_t s : tone) AppendLe16(bytes, static_cast<uint16_t>(s));
    return bytes;
}

void WriteBits(std::vector<uint8_t>& bytes, size_t position, int count, uint32_t value) {
    for (int i = count - 1; i >= 0; --i, ++position) {
        const auto mask = static_cast<uint8_t>(0x80u >> (position & 7));
        if ((value >> i) & 1u) {
            bytes[position >> 3] = static_cast<uint8_t>(bytes[position >> 3] | mask);
        } else {
            bytes[position >> 3] = static_cast<uint8_t>(bytes[position >> 3] & ~mask);
        }
    }
}

// Rewrites the size fields of the MPEG-4 VOL header in a key frame, where the decoders' VOL
// walk finds them, to another size, so that the decoder is driven at a size the encoder cannot
// make. False when the first VOL is missing, not rectangular or not of the encoded size.
bool RewriteVolSize(std::vector<uint8_t>& frame, int from_width, int from_height, int width,
                    int height) {
    for (size_t i = 0; i + 4 <= frame.size(); ++i) {
        if (frame[i] != 0 || frame[i + 1] != 0 || frame[i + 2] != 1 ||
            (frame[i + 3] & 0xF0) != 0x20)
            continue;
        const wz::decoders::VolHeader vol =
            wz::decoders::ReadVolHeader(std::span<const uint8_t>(frame).subspan(i + 4));
        if (vol.shape != wz::decoders::VolShape::Rectangular ||
            vol.width != static_cast<uint32_t>(from_width) ||
            vol.height != static_cast<uint32_t>(from_height))
            return false;
        const size_t first = (i + 4) * 8 + vol.size_position;
        WriteBits(frame, first, 13, static_cast<uint32_t>(width));
        WriteBits(frame, first + 14, 13, static_cast<uint32_t>(height));
        return true;
    }
    return false;
}

bool WriteAudioSeeds(const fs::path& dir) {
    const std::vector<uint8_t> pcm = ToneBytes(2048);  // 4096 bytes: the largest payload
    std::vector<int16_t> samples(pcm.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(pcm[2 * i] | pcm[2 * i + 1] << 8);
    const std::vector<uint8_t> ulaw = wz::samplegen::EncodeUlaw(samples);
    const std::vector<uint8_t> alaw = wz::samplegen::EncodeAlaw(samples);
    // ADPCM: a header (predictor, step) and code bytes up to the decoder's input limit.
    std::vector<uint8_t> adpcm = {0x00, 0x00, 0x10, 0x00};
    for (size_t i = 0; i < 1024; ++i) adpcm.push_back(static_cast<uint8_t>(i * 37 + 11));
    const struct {
        const char* name;
        uint8_t selector;
        const std::vector<uint8_t>* payload;
        size_t length;
    } seeds[] = {
        {"pcm16_full", 1, &pcm, 4096}, {"ulaw_full", 4, &ulaw, 4096},   {"ulaw_160", 4, &ulaw, 160},
        {"alaw_full", 3, &alaw, 2048}, {"adpcm_full", 2, &adpcm, 1028}, {"pass30", 5, &pcm, 4096},
        {"pass31", 6, &pcm, 320},      {"pcm8", 7, &pcm, 4096},         {"silent", 0, &pcm, 100},
    };
    for (const auto& s : seeds) {
        std::vector<uint8_t> input = {s.selector, 16};
        AppendLe16(input, s.length);
        input.insert(input.end(), s.payload->begin(),
                     s.payload->begin() +
                         static_cast<std::ptrdiff_t>(std::min(s.length, s.payload->size())));
        if (!WriteFile(dir / s.name, input)) return false;
    }
    return true;
}

// A video decoder seed: size selector, hint, then each frame behind its 16-bit length.
bool WriteVideoSeeds(const fs::path& dir, Codec codec, const char* prefix) {
    for (uint8_t selector = 0; selector < wz::fuzz::kVideoSizeCount; ++selector) {
        const wz::fuzz::VideoSize size = wz::fuzz::kVideoSizes[selector];
        // Sizes the encoder cannot make (odd, or out of the decoders' range) get the frames of
        // the nearest size it can.
        const int width = std::clamp(size.width & ~1, 16, 1024);
        const int height = std::clamp(size.height & ~1, 16, 1024);
        std::vector<EncodedFrame> frames;
        if (!Encode(codec, width, height, 6, 3, &frames)) return false;
        // MPEG-4 key frames then announce the table's size, which the decoder accepts.
        if (codec == Codec::Mpeg4 && (width != size.width || height != size.height)) {
            for (EncodedFrame& f : frames) {
                if (f.key && !RewriteVolSize(f.data, width, height, size.width, size.height))
                    return false;
            }
        }
        std::vector<uint8_t> input = {selector, static_cast<uint8_t>(codec == Codec::H264 ? 1 : 0)};
        for (const EncodedFrame& f : frames) {
            if (f.data.size() > 0xFFFF) continue;
            AppendLe16(input, f.data.size());
            input.insert(input.end(), f.data.begin(), f.data.end());
        }
        if (!WriteFile(dir / (std::string(prefix) + "_" + std::to_string(selector)), input))
            return false;
    }
    return true;
}

std::vector<uint8_t> SampleStream(wz::writer::Format format, Codec codec, int width, int height,
                                  uint32_t interlace_mode = 0, int frame_count = 6) {
    std::vector<EncodedFrame> frames;
    if (!Encode(codec, width, height, frame_count, 3, &frames)) return {};
    wz::writer::StreamWriter out(format);
    const std::vector<uint8_t> pcm = ToneBytes(160);
    std::vector<int16_t> samples(pcm.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(pcm[2 * i] | pcm[2 * i + 1] << 8);
    const std::vector<uint8_t> ulaw = wz::samplegen::EncodeUlaw(samples);
    const std::vector<uint8_t> alaw = wz::samplegen::EncodeAlaw(samples);
    const uint32_t when = wz::writer::PackDateTime(2026, 1, 1, 0, 0, 0);
    uint32_t sequence = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        wz::writer::VideoFrame v;
        v.kind = frames[i].key ? wz::writer::VideoKind::Key : wz::writer::VideoKind::P;
        v.encoding = codec == Codec::H264 ? 4 : 1;
        v.width = static_cast<uint32_t>(width);
        v.height = static_cast<uint32_t>(height);
        v.interlace_mode = interlace_mode;
        v.datetime = when + static_cast<uint32_t>(i / 3);
        v.sequence = ++sequence;
        v.payload = frames[i].data;
        out.AddVideo(v);
        wz::writer::AudioFrame a;
        a.codec = i % 2 == 0 ? wz::writer::kAudioUlaw : wz::writer::kAudioAlaw;
        a.datetime = v.datetime;
        a.payload = i % 2 == 0 ? ulaw : alaw;
        out.AddAudio(a);
    }
    if (format != wz::writer::Format::New) {
        wz::writer::AudioFrame a;
        a.codec = wz::writer::kAudioPcm16;
        a.datetime = when;
        a.payload = pcm;
        out.AddAudio(a);
    }
    out.AddText("end", when);  // closes the last frame
    return out.bytes();
}

bool WritePlaybackSeeds(const fs::path& dir) {
    const struct {
        const char* name;
        wz::writer::Format format;
    } formats[] = {{"std", wz::writer::Format::Standard},
                   {"avs", wz::writer::Format::Avs},
                   {"new", wz::writer::Format::New}};
    // Options (playback_input_fuzzer.cpp): 4 KiB chunks; odd small chunks; 16 KiB chunks
    // with the display off; odd chunks with a seek target and a bit-rate hint; odd small
    // chunks on read-only pages.
    const std::vector<std::vector<uint8_t>> headers = {
        {0x06, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F},
        {0x02, 0x10, 0x03, 0x40, 0x07, 0x22, 0x0B, 0x90, 0x31},
        {0x0E, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
        {0x33, 0x10, 0x03, 0x40, 0x07, 0x22, 0x0B, 0x90, 0x31},
        {0x42, 0x10, 0x03, 0x40, 0x07, 0x22, 0x0B, 0x90, 0x31},
    };
    for (const auto& f : formats) {
        for (const Codec codec : {Codec::H264, Codec::Mpeg4}) {
            const std::vector<uint8_t> stream = SampleStream(f.format, codec, 176, 144);
            if (stream.empty()) return false;
            for (size_t h = 0; h < headers.size(); ++h) {
                std::vector<uint8_t> input = headers[h];
                input.insert(input.end(), stream.begin(), stream.end());
                const std::string name = std::string(f.name) +
                                         (codec == Codec::H264 ? "_h264_" : "_mpeg4_") +
                                         std::to_string(h);
                if (!WriteFile(dir / name, input)) return false;
            }
        }
    }
    // Standard-definition sizes with an interlace mode that selects the deinterlace filter.
    const struct {
        const char* name;
        wz::writer::Format format;
        Codec codec;
        int width;
        int height;
        uint32_t interlace_mode;
    } interlaced[] = {
        {"std_h264_interlaced", wz::writer::Format::Standard, Codec::H264, 352, 480, 1},
        {"new_mpeg4_interlaced", wz::writer::Format::New, Codec::Mpeg4, 352, 576, 3},
    };
    for (const auto& c : interlaced) {
        const std::vector<uint8_t> stream =
            SampleStream(c.format, c.codec, c.width, c.height, c.interlace_mode, 4);
        if (stream.empty()) return false;
        std::vector<uint8_t> input = headers[0];
        input.insert(input.end(), stream.begin(), stream.end());
        if (!WriteFile(dir / c.name, input)) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: decoder_seed_writer SEEDS CORPUS\n");
        return 2;
    }
    const fs::path seeds = argv[1];
    const fs::path corpus = argv[2];
    for (const fs::path& root : {seeds, corpus}) {
        fs::remove_all(root);
        for (const char* target : {"audio", "mpeg4", "h264", "playback"})
            fs::create_directories(root / target);
    }
    const bool ok = WriteAudioSeeds(seeds / "audio") &&
                    WriteVideoSeeds(seeds / "mpeg4", Codec::Mpeg4, "mpeg4") &&
                    WriteVideoSeeds(seeds / "h264", Codec::H264, "h264") &&
                    WritePlaybackSeeds(seeds / "playback");
    return ok ? 0 : 1;
}
