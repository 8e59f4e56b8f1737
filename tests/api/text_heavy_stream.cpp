/*
 * Builds a short H.264 recording in memory and runs recordings through the parser, the key-frame
 * index or a playback instance, writing what comes out as text so that two runs compare as
 * strings. The three readers cut their input with the same chunk feeder and keep their handle and
 * results in locals, so calls on different threads share no state of this code. Each creates its
 * handle, feeds the whole stream, then finishes or closes before it returns the text.
 */
#include "text_heavy_stream.h"

#include <gtest/gtest.h>

#include <sstream>

#include "samplegen/test_pattern.h"
#include "writer/stream_writer.h"
#include "wzdecode/wzdec.h"
#include "wzdecode/wzindex.h"
#include "wzdecode/wzsp.h"

namespace wz::api_test {
namespace {

constexpr uint32_t kFirstSecond = 10 * 3600;

// Whole seconds at 25 frames each: frames 0 to 24 give 10:00:00, frame 25 gives 10:00:01.
uint32_t DateAt(int frame) {
    const int second = static_cast<int>(kFirstSecond) + frame / 25;
    return writer::PackDateTime(2026, 5, 17, second / 3600, second / 60 % 60, second % 60);
}

// Calls feed(pointer, length) for each chunk of the plan.
template <class Feed>
void FeedChunks(const uint8_t* stream, size_t size, const uint32_t (&plan)[3], Feed&& feed) {
    size_t at = 0;
    for (size_t i = 0; at < size; ++i) {
        const size_t wanted = plan[i % 3];
        // Never 0 while bytes are left, so the loop ends. With the plan 7, 333, 1000, a stream of
        // 400 bytes is cut into 7, 333 and 60.
        const size_t length = wanted == 0 || wanted > size - at ? size - at : wanted;
        // The public functions take writable pointers for their old signatures; the bytes
        // behind them are only read.
        feed(const_cast<uint8_t*>(stream + at), static_cast<uint32_t>(length));
        at += length;
    }
}

uint64_t Checksum(const uint8_t* bytes, size_t size) {
    uint64_t sum = 1469598103934665603ull;  // FNV-1a
    // The product wraps modulo 2^64, as unsigned arithmetic does; no bytes at all give the
    // starting value.
    for (size_t i = 0; i < size; ++i) sum = (sum ^ bytes[i]) * 1099511628211ull;
    return sum;
}

// Reached by the callback through the user value, so it must outlive the port.
struct Played {
    std::ostringstream out;
    uint64_t sound_bytes = 0;
};

void WZDEC_CALLBACK OnOutput(uintptr_t user, uint8_t* data, uint32_t bytes, uint32_t type, uint32_t a,
                             uint32_t b, uint32_t) {
    Played& played = *reinterpret_cast<Played*>(user);
    if (type == 2) {
        // Summed rather than listed, so the result does not depend on how the sound is split over
        // calls.
        played.sound_bytes += bytes;
        return;
    }
    played.out << "picture " << a << "x" << b;
    // A picture without data still leaves its line, so the number of lines stays the number of
    // pictures.
    if (data != nullptr) played.out << " " << Checksum(data, bytes);
    played.out << "\n";
}

}  // namespace

std::vector<uint8_t> TextHeavyAvsStream() {
    samplegen::VideoParams video;
    video.width = 176;
    video.height = 144;
    video.frames = 30;
    video.gop = 10;
    video.b_frames = 2;
    std::vector<samplegen::EncodedFrame> frames;
    std::string error;
    if (!samplegen::EncodeTestPattern(video, &frames, &error)) {
        ADD_FAILURE() << error;
        return {};
    }
    writer::StreamWriter w(writer::Format::Avs);
    // 320 one-byte samples are 40 ms at G.711's 8 kHz, the length of one frame at 25 per second.
    const std::vector<uint8_t> sound(320, 0xD5);
    uint32_t sequence = 1;
    int n = 0;
    for (const samplegen::EncodedFrame& f : frames) {
        writer::VideoFrame v;
        v.kind = f.key ? writer::VideoKind::Key : f.b ? writer::VideoKind::B : writer::VideoKind::P;
        v.encoding = WZ_VIDEO_H264;
        v.width = 176;
        v.height = 144;
        v.datetime = DateAt(n);
        // Counts pictures only; text and sound records take no number.
        v.sequence = sequence++;
        v.payload = f.data;
        w.AddVideo(v);
        if (f.key) w.AddText("camera 3, picture " + std::to_string(n), DateAt(n));
        w.AddAudio(writer::AudioFrame{.datetime = DateAt(n), .payload = sound});
        ++n;
    }
    // n is now the number of frames, so with 30 the date is 10:00:01.
    w.AddText("end of recording", DateAt(n));
    return w.bytes();
}

std::string ParsedRecords(const uint8_t* stream, size_t size, const uint32_t (&plan)[3]) {
    std::ostringstream out;
    void* parser = WZSP_Init(nullptr, 0);
    if (parser == nullptr) return "no parser";
    FeedChunks(stream, size, plan, [&](uint8_t* chunk, uint32_t length) {
        WZSP_InputData(parser, chunk, length);
        // Emptied after every chunk, before the next one goes in.
        while (const WZ_FRAME_INFO* r = WZSP_GetNextFrame(parser)) {
            // The payload's place is written as its distance from the frame start, not as an
            // address, so runs over different buffers can match.
            out << r->frame_type << "/" << r->frame_subtype << " " << r->payload_length << " "
                << Checksum(r->payload, r->payload_length) << " "
                << (r->payload - r->frame_start);
            if (r->frame_type == WZ_FRAME_DATA && r->frame_subtype == WZ_DATA_TEXT) {
                out << " '" << reinterpret_cast<const char*>(r->payload) << "'";
            }
            out << "\n";
        }
    });
    WZSP_Free(parser);
    return out.str();
}

std::string IndexedKeyFrames(const uint8_t* stream, size_t size, const uint32_t (&plan)[3]) {
    std::ostringstream out;
    void* index = WZIX_Create();
    if (index == nullptr) return "no index";
    FeedChunks(stream, size, plan, [&](uint8_t* chunk, uint32_t length) { WZIX_Input(index, chunk, length); });
    WZIX_Finish(index);
    for (uint32_t slot = 0; slot < WZIX_Count(index); ++slot) {
        WZIX_KEY_FRAME key{};
        // A slot that fails ends the list early, which shows as a difference in the text.
        if (WZIX_Get(index, slot, &key) != 0) break;
        out << key.offset << " " << key.time_us << "\n";
    }
    WZIX_Free(index);
    return out.str();
}

std::string PlayedOutput(const uint8_t* stream, size_t size, const uint32_t (&plan)[3]) {
    Played played;
    DecOpenParam param{};
    param.user = reinterpret_cast<uintptr_t>(&played);
    param.callback = &OnOutput;
    param.picture_buffers = 4;
    param.play_mode = DEC_PLAY_PACED;
    param.direct_delivery = 1;
    void* port = nullptr;
    if (dec_open(&param, &port) != 0) return "no instance";
    dec_start(port);
    FeedChunks(stream, size, plan, [&](uint8_t* chunk, uint32_t length) { dec_write(port, chunk, length); });
    dec_close(port);
    // Written after the close, so sound delivered up to then is in the total.
    played.out << "sound " << played.sound_bytes << "\n";
    return played.out.str();
}

}  // namespace wz::api_test
