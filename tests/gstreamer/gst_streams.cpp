/*
 * Builds the recordings the tests feed to the plugin, and the results they expect back. Write
 * encodes a test pattern and wraps it with text and sound into a stream, damaged on request.
 * Chunks cuts a stream repeatably, so an element and ParseWithLibrary can be given the same
 * pieces. ParseWithLibrary and DecodeWithLibrary give the library's own view of the frames and
 * pictures, and Psnr and Md5 help to compare results.
 */
#include "gst_streams.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include <wzdecode/wzdec.h>
#include <wzdecode/wzindex.h>
#include <wzdecode/wzsp.h>

namespace wz::gst_test {
namespace {

constexpr int kSoundBlockMs = 40;
constexpr uint32_t kSoundRate = 8000;

// The second counts from the start of the recording and carries into minutes: 75 gives minute 1,
// second 15.
uint32_t PackedSecond(int second) {
    return writer::PackDateTime(2021, 6, 15, 12, second / 60, second % 60);
}

// A block holds 8000 * 40 / 1000 = 320 samples: 164 bytes for codec 13, 640 for codec 12 and 320
// for the others. The block number shifts the pattern, so neighbouring blocks differ and a lost or
// swapped one shows.
std::vector<uint8_t> SoundPayload(uint32_t codec, int block) {
    const size_t samples = kSoundRate * kSoundBlockMs / 1000;
    std::vector<uint8_t> p;
    if (codec == 13) {  // predictor and step, then two codes a byte
        p = {0, 0, 16, 0};
        for (size_t i = 0; i < samples / 2; ++i) p.push_back(static_cast<uint8_t>((i * 37 + block) & 0x77));
    } else if (codec == 12) {
        for (size_t i = 0; i < samples; ++i) {
            const int16_t v = static_cast<int16_t>(8000 * std::sin(0.3 * static_cast<double>(i + block * samples)));
            p.push_back(static_cast<uint8_t>(v & 0xFF));
            p.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
        }
    } else {
        for (size_t i = 0; i < samples; ++i) p.push_back(static_cast<uint8_t>((i * 13 + block) & 0xFF));
    }
    return p;
}

}  // namespace

Recording SmallRecording(int frames, samplegen::Codec codec, int b_frames, bool open_groups, writer::Format format) {
    Recording r;
    r.video.codec = codec;
    r.video.width = 176;
    r.video.height = 144;
    r.video.frames = frames;
    r.video.gop = 12;
    r.video.b_frames = b_frames;
    r.video.open_groups = open_groups;
    r.format = format;
    return r;
}

// The name has only letters, digits and underscores, as a test name must, such as H264_b2_Avs. The
// table is indexed by the format's value and has to follow the order of the enum.
std::string StreamName(samplegen::Codec codec, int b_frames, writer::Format format) {
    static const char* const kFormats[] = {"Std", "Avs", "New"};
    return std::string(codec == samplegen::Codec::H264 ? "H264" : "Mpeg4") + "_b" + std::to_string(b_frames) + "_" +
           kFormats[static_cast<int>(format)];
}

Written Write(const Recording& r) {
    Written out;
    std::string error;
    if (!samplegen::EncodeTestPattern(r.video, &out.frames, &error)) {
        ADD_FAILURE() << error;
        return out;
    }
    writer::StreamWriter w(r.format);
    w.AddText("camera 1", PackedSecond(0));
    uint32_t sequence = 1;
    // Starts below zero so that the first key frame opens group 0.
    int group = -1;
    int sound_block = 0;
    size_t damaged_at = 0;
    size_t index = 0;
    const int64_t frame_ms = 1000 / r.video.frame_rate;
    for (const samplegen::EncodedFrame& f : out.frames) {
        if (f.key) ++group;
        // The date is set for a whole group. With key_seconds {0, 0, 9, 9} group 2 is dated second
        // 9, which makes a pause; a group past the end of the list uses its own number.
        const int second = static_cast<size_t>(group) < r.key_seconds.size()
                               ? r.key_seconds[static_cast<size_t>(group)]
                               : group;
        writer::VideoFrame v;
        v.kind = f.key ? writer::VideoKind::Key : f.b ? writer::VideoKind::B : writer::VideoKind::P;
        v.encoding = r.video.codec == samplegen::Codec::H264 ? WZ_VIDEO_H264 : WZ_VIDEO_MPEG4;
        v.width = static_cast<uint32_t>(r.video.width);
        v.height = static_cast<uint32_t>(r.video.height);
        v.frame_rate = static_cast<uint32_t>(r.video.frame_rate);
        v.datetime = PackedSecond(second);
        v.sequence = sequence++;
        v.payload = f.data;
        const writer::FrameSpan span = w.AddVideo(v);
        // Picks the first frame after the key frame of the second group. Zero can mean "none yet"
        // because the first group lies before it in the stream.
        if (r.damage && group == 1 && !f.key && damaged_at == 0) damaged_at = span.offset;
        // Counted before the sound loop, so index * frame_ms is the start of the next picture. At
        // 25 frames a second the first picture gives 40 ms: block 0 is written, and block 1,
        // starting at 40, waits for the next picture.
        ++index;
        // Sound by time: every block that starts before the next picture.
        while (r.sound && static_cast<int64_t>(sound_block) * kSoundBlockMs < static_cast<int64_t>(index) * frame_ms) {
            out.sound_payloads.push_back(SoundPayload(r.sound_codec, sound_block));
            writer::AudioFrame a;
            a.codec = r.sound_codec;
            a.datetime = PackedSecond(second);
            a.payload = out.sound_payloads.back();
            w.AddAudio(a);
            ++sound_block;
        }
    }
    out.bytes = w.bytes();
    // Changed only in the finished stream, so the frames after it keep their places. An XOR with a
    // non-zero value alters a byte whatever it held.
    if (damaged_at != 0) {
        // A header byte past the magic: the frame fails its checks.
        out.bytes[damaged_at + 9] ^= 0x5A;
        out.bytes[damaged_at + 5] ^= 0x33;
    }
    return out;
}

// Seed 0 gives one chunk with everything; any other seed gives pieces of 1 to 2500 bytes, the same
// ones on each call. Seed 7 starts with 649 bytes if there are that many. An empty stream gives no
// chunks.
std::vector<std::pair<size_t, size_t>> Chunks(size_t size, uint32_t seed) {
    std::vector<std::pair<size_t, size_t>> out;
    size_t at = 0;
    uint32_t state = seed;
    while (at < size) {
        size_t n = size - at;
        if (seed != 0) {
            state = state * 1664525u + 1013904223u;
            n = std::min<size_t>(n, 1 + (state >> 16) % 2500);
        }
        out.emplace_back(at, n);
        at += n;
    }
    return out;
}

// Pictures are kept in decode order while the timeline returns them in display order. The decode
// number links the two: collect uses it to find the picture whose time and date it fills in.
LibraryView ParseWithLibrary(std::vector<uint8_t> bytes, uint32_t chunk_seed) {
    LibraryView view;
    void* parser = WZSP_Init(nullptr, 0);
    void* timeline = WZIX_TimelineCreate();
    std::map<uint32_t, size_t> by_decode_number;
    uint32_t decode_number = 0;
    bool seen_key = false;
    // After damage to an MPEG-4 stream the pictures up to the next key frame, and that key
    // frame's leading pictures (decoded after it, shown before it), are counted but not sent.
    uint32_t video_encoding = 0;
    bool waiting_for_key = false;
    uint64_t restart_key = UINT64_MAX;
    std::set<uint32_t> unsent;
    auto collect = [&] {
        WZIX_PICTURE p;
        while (WZIX_TimelineNext(timeline, &p) == 1) {
            // After damage, pictures shown before the restart key but decoded after it are its
            // leading pictures. If the key is number 24, then 25 and 26 coming out ahead of it are
            // unsent; once 24 comes out the mark is cleared and 27 is kept.
            if (p.decode_number == restart_key) restart_key = UINT64_MAX;
            else if (restart_key != UINT64_MAX && p.decode_number > restart_key) unsent.insert(p.decode_number);
            auto it = by_decode_number.find(p.decode_number);
            if (it == by_decode_number.end() || unsent.count(p.decode_number)) continue;
            view.pictures[it->second].time_us = p.time_us;
            view.pictures[it->second].date_us = p.date_us;
        }
    };
    for (const auto& [at, n] : Chunks(bytes.size(), chunk_seed)) {
    if (WZSP_InputData(parser, bytes.data() + at, static_cast<uint32_t>(n)) != 0) continue;
    while (const WZ_FRAME_INFO* f = WZSP_GetNextFrame(parser)) {
        // An empty payload marks an invalid record. It is counted for both codecs, but only MPEG-4
        // with a key frame already seen goes on to wait for the next one.
        if (f->payload_length == 0) {
            ++view.invalid_records;
            waiting_for_key = waiting_for_key || (seen_key && video_encoding == WZ_VIDEO_MPEG4);
            continue;
        }
        if (f->frame_type == WZ_FRAME_AUDIO && seen_key) ++view.sound_records;
        if (f->frame_type != WZ_FRAME_VIDEO) continue;
        WZIX_TimelineAdd(timeline, f);
        const bool key = f->frame_subtype == WZ_VIDEO_KEY;
        if (key) video_encoding = f->encoding;
        if (key && !seen_key) view.first_key_timestamp = f->timestamp;
        seen_key = seen_key || key;
        // Clearing the wait before the check below keeps the key frame itself out of the unsent
        // set.
        if (waiting_for_key && key) {
            waiting_for_key = false;
            restart_key = decode_number;
        }
        if (waiting_for_key) unsent.insert(decode_number);
        if (seen_key) {
            by_decode_number[decode_number] = view.pictures.size();
            TimelinePicture p;
            // A negative time means not shown. Collect replaces it when the timeline returns the
            // picture, and those still negative at the end are removed.
            p.time_us = -1;
            p.key = key;
            p.payload.assign(f->payload, f->payload + f->payload_length);
            view.pictures.push_back(std::move(p));
        }
        // Counts each video frame given to the timeline, even those before the first key frame, or
        // the numbers would no longer match the timeline's.
        ++decode_number;
        collect();
    }
    }
    // Finishing lets the timeline give out the pictures it still holds for display order, so one
    // more collect is needed.
    WZIX_TimelineFinish(timeline);
    collect();
    // Pictures the timeline never shows (open-group B frames before the first key frame in
    // display order) are not sent either, nor those held back after damage.
    std::erase_if(view.pictures, [](const TimelinePicture& p) { return p.time_us < 0; });
    WZIX_TimelineFree(timeline);
    WZSP_Free(parser);
    return view;
}

namespace {
// The user value is the address of the vector in DecodeWithLibrary, which has to live until the
// decoder is closed. Other delivery types are ignored.
void WZDEC_CALLBACK CollectPicture(uintptr_t user, uint8_t* data, uint32_t bytes, uint32_t type, uint32_t,
                                   uint32_t, uint32_t) {
    if (type != DEC_CALLBACK_PICTURE || data == nullptr) return;
    reinterpret_cast<std::vector<std::vector<uint8_t>>*>(user)->emplace_back(data, data + bytes);
}
}  // namespace

std::vector<std::vector<uint8_t>> DecodeWithLibrary(std::vector<uint8_t> bytes) {
    std::vector<std::vector<uint8_t>> pictures;
    DecOpenParam p{};
    p.callback = CollectPicture;
    p.user = reinterpret_cast<uintptr_t>(&pictures);
    p.picture_buffers = 4;
    p.direct_delivery = 1;
    void* dec = nullptr;
    if (dec_open(&p, &dec) != 0) {
        ADD_FAILURE() << "dec_open failed";
        return pictures;
    }
    dec_start(dec);
    constexpr size_t kChunk = 5000;
    for (size_t at = 0; at < bytes.size(); at += kChunk)
        dec_write(dec, bytes.data() + at, static_cast<uint32_t>(std::min(kChunk, bytes.size() - at)));
    dec_ctrl(dec, DEC_CTRL_END_OF_INPUT, nullptr);
    dec_close(dec);
    return pictures;
}

// The process id keeps test programs running side by side apart; within one program each live file
// needs its own name. The destructor deletes the file, so the object must outlive its readers.
TempFile::TempFile(const std::vector<uint8_t>& bytes, const std::string& name) {
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir ? dir : "/tmp") + "/wzgst-" + std::to_string(getpid()) + "-" + name;
    FILE* f = std::fopen(path_.c_str(), "wb");
    if (f == nullptr) {
        ADD_FAILURE() << "cannot write " << path_;
        return;
    }
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

TempFile::~TempFile() { std::remove(path_.c_str()); }

std::string TempFile::uri() const {
    gchar* u = gst_filename_to_uri(path_.c_str(), nullptr);
    std::string s(u);
    g_free(u);
    return s;
}

void InitGstreamerWithPlugin() {
    static bool done = false;
    if (done) return;
    // Set before the work, so a failed load is reported once and not tried again by later tests.
    done = true;
    // Has to come before gst_init, which reads the registry location from the environment.
    setenv("GST_REGISTRY", WZ_GST_REGISTRY, 1);
    gst_init(nullptr, nullptr);
    GError* error = nullptr;
    GstPlugin* plugin = gst_plugin_load_file(WZ_GST_PLUGIN_FILE, &error);
    if (plugin == nullptr) {
        ADD_FAILURE() << "cannot load " << WZ_GST_PLUGIN_FILE << ": " << (error ? error->message : "?");
        if (error) g_error_free(error);
        return;
    }
    gst_object_unref(plugin);
}

// Gives decibels for 8-bit samples: a difference of 1 in every byte gives about 48.1. Empty or
// unequal sizes give 0, the worst value, and identical input gives 1000 in place of a division by
// zero.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        sum += d * d;
    }
    if (sum == 0) return 1000;
    return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / sum);
}

std::string Md5(const std::vector<uint8_t>& bytes) {
    gchar* s = g_compute_checksum_for_data(G_CHECKSUM_MD5, bytes.data(), bytes.size());
    std::string out(s);
    g_free(s);
    return out;
}

}  // namespace wz::gst_test
