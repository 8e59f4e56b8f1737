// The plugin's figures, each beside its reference in one run:
//   - demuxing: filesrc ! wzdemux ! fakesink against filesrc ! matroskademux ! fakesink over
//     the same recording copied into Matroska by `wztool convert`;
//   - decoding: wzdemux ! avdec_h264 (one thread) against the library's own direct delivery
//     of the same recording;
//   - seeking: from a flushing accurate seek near the end of the recording to the first
//     decoded picture at the sink (the index was built when the pipeline started).
// The recording: WZ_GST_BENCH_STREAM (e.g. an hour of D1 from `wztool sample --size 704x576
// --seconds 3600`), or else one minute of D1 H.264 with sound made here.
#include <benchmark/benchmark.h>
#include <gst/gst.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <wzdecode/wzdec.h>

#include "elements.h"
#include "samplegen/test_pattern.h"
#include "writer/stream_writer.h"

namespace {

// Each pipeline benchmark builds its GStreamer pipeline from a text description, runs it to the
// end of the stream and reports throughput against the size of the original recording. The
// recording, its Matroska copy and its bytes in memory are prepared once and shared by all
// benchmarks. The library benchmark passes the same bytes straight to the decoder interface, and
// the seek benchmark keeps one paused pipeline and jumps about in it. GStreamer and the statically
// registered plugin must be initialised before a pipeline is parsed. This constant limits each
// wait to ten minutes.
constexpr GstClockTime kWait = 600 * GST_SECOND;

// The two file paths feed the pipelines; bytes holds the contents of stream for the library
// benchmark and for the throughput figures.
struct Material {
    std::string stream;
    std::string matroska;
    std::vector<uint8_t> bytes;
};

// Returns an empty vector both when the file cannot be opened and when fewer bytes arrive than its
// size promised, so a partial recording is never used.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::vector<uint8_t> out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    std::fseek(f, 0, SEEK_END);
    out.resize(static_cast<size_t>(std::ftell(f)));
    std::fseek(f, 0, SEEK_SET);
    if (std::fread(out.data(), 1, out.size(), f) != out.size()) out.clear();
    std::fclose(f);
    return out;
}

// Writes 1500 frames at 25 per second, which is 60 seconds, and returns the path of the file, or
// an empty string if encoding fails.
std::string MakeMinute() {
    wz::samplegen::VideoParams p;
    p.width = 704;
    p.height = 576;
    p.frames = 1500;
    p.gop = 25;
    std::vector<wz::samplegen::EncodedFrame> frames;
    std::string error;
    if (!wz::samplegen::EncodeTestPattern(p, &frames, &error)) return {};
    wz::writer::StreamWriter w(wz::writer::Format::Standard);
    // One such block goes with every video frame, so 25 frames a second make 8000 bytes of sound a
    // second.
    const std::vector<uint8_t> sound(320, 0xD5);
    uint32_t sequence = 1;
    for (size_t i = 0; i < frames.size(); ++i) {
        wz::writer::VideoFrame v;
        v.kind = frames[i].key ? wz::writer::VideoKind::Key : wz::writer::VideoKind::P;
        v.width = 704;
        v.height = 576;
        // The minute stays 0 for all 1500 frames and the second moves on every 25 frames, so the
        // last frame, 1499, gets second 59.
        v.datetime = wz::writer::PackDateTime(2025, 6, 1, 12, static_cast<int>(i / 1500), static_cast<int>(i / 25 % 60));
        v.sequence = sequence++;
        v.payload = frames[i].data;
        w.AddVideo(v);
        wz::writer::AudioFrame a;
        a.datetime = v.datetime;
        a.payload = sound;
        w.AddAudio(a);
    }
    // The process id in the name keeps runs at the same time from writing to each other's file.
    const std::string path = "/tmp/wz-gst-bench-" + std::to_string(getpid()) + ".wzav";
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(w.bytes().data(), 1, w.bytes().size(), f);
    std::fclose(f);
    return path;
}

const Material& GetMaterial() {
    // The initialiser runs once, at the first call, which the benchmarks make before their timed
    // loops. That keeps encoding, conversion and reading out of every figure.
    static Material m = [] {
        Material out;
        const char* given = std::getenv("WZ_GST_BENCH_STREAM");
        out.stream = given ? given : MakeMinute();
        out.matroska = "/tmp/wz-gst-bench-" + std::to_string(getpid()) + ".mkv";
        const std::string convert = std::string(WZ_TOOL_PATH) + " convert '" + out.stream + "' '" + out.matroska + "' -q";
        // A failed conversion is only reported, because just the matroskademux benchmark reads the
        // copy.
        if (std::system(convert.c_str()) != 0) std::fprintf(stderr, "wztool convert failed\n");
        out.bytes = ReadFile(out.stream);
        return out;
    }();
    return m;
}

void InitGst() {
    // Guards against registering the plugin's elements again, since every pipeline benchmark calls
    // this.
    static bool done = false;
    if (done) return;
    done = true;
    gst_init(nullptr, nullptr);
    gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "wzdecode", "wzdemux", wz::gst::RegisterElements,
                               "0", "unknown", "wzdecode", "wzdecode", "local build");
}

// Plays a pipeline to its end; false on an error.
bool PlayToEnd(GstElement* pipeline) {
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    // Waits for whichever comes first, end of stream or an error. When the time limit passes there
    // is no message, and that counts as a failure too.
    GstMessage* m = gst_bus_timed_pop_filtered(bus, kWait, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ok = m && GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS;
    if (m) gst_message_unref(m);
    gst_object_unref(bus);
    // A pipeline must be back in the NULL state before its last reference is dropped, so this is
    // done after failures as well.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    return ok;
}

void RunPipeline(benchmark::State& state, const std::string& description) {
    InitGst();
    const Material& m = GetMaterial();
    for (auto _ : state) {
        // A new pipeline is built for each iteration, so parsing, start-up and shutdown are part
        // of the measured time.
        GstElement* p = gst_parse_launch(description.c_str(), nullptr);
        if (!p || !PlayToEnd(p)) state.SkipWithError("pipeline failed");
        if (p) gst_object_unref(p);
    }
    // The size of the original recording is used for the Matroska pipeline too, so equal byte
    // rates mean equal playing time handled.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * m.bytes.size()));
}

void BM_Demux_wzdemux(benchmark::State& state) {
    // Only the video pad is linked. With sync=false the sink does not wait for the clock, so the
    // pipeline runs as fast as it can.
    RunPipeline(state, "filesrc location=" + GetMaterial().stream + " ! wzdemux name=d d.video_0 ! fakesink sync=false");
}
void BM_Demux_matroskademux(benchmark::State& state) {
    RunPipeline(state, "filesrc location=" + GetMaterial().matroska +
                           " ! matroskademux name=d d.video_0 ! fakesink sync=false");
}
void BM_Decode_wzdemux_avdec_h264(benchmark::State& state) {
    RunPipeline(state, "filesrc location=" + GetMaterial().stream +
                           " ! wzdemux name=d d.video_0 ! avdec_h264 max-threads=1 ! fakesink sync=false");
}

void WZDEC_CALLBACK Count(uintptr_t user, uint8_t* data, uint32_t, uint32_t type, uint32_t, uint32_t, uint32_t) {
    // Calls of other types or without data are ignored. The user value is the address of the
    // benchmark's own counter.
    if (type == DEC_CALLBACK_PICTURE && data) ++*reinterpret_cast<uint64_t*>(user);
}

void BM_Decode_library_direct_delivery(benchmark::State& state) {
    const Material& m = GetMaterial();
    std::vector<uint8_t> bytes = m.bytes;
    uint64_t pictures = 0;
    for (auto _ : state) {
        // Opens a fresh decoder for each pass, just as the pipelines are built afresh, so both
        // sides pay for their start-up.
        DecOpenParam p{};
        p.callback = Count;
        p.user = reinterpret_cast<uintptr_t>(&pictures);
        p.picture_buffers = 4;
        p.direct_delivery = 1;
        void* dec = nullptr;
        if (dec_open(&p, &dec) != 0) {
            state.SkipWithError("dec_open failed");
            break;
        }
        dec_start(dec);
        constexpr size_t kChunk = 256 * 1024;
        for (size_t at = 0; at < bytes.size(); at += kChunk)
            dec_write(dec, bytes.data() + at, static_cast<uint32_t>(std::min(kChunk, bytes.size() - at)));
        dec_ctrl(dec, DEC_CTRL_END_OF_INPUT, nullptr);
        dec_close(dec);
    }
    // The counter adds up over all iterations, so the division gives pictures per pass: 1500 for
    // the generated minute if every picture is delivered.
    state.counters["pictures"] = static_cast<double>(pictures) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// Seeks near the end (a different target each time, so no decoder keeps the picture) and
// waits for the first picture to reach the paused sink.
void BM_SeekToFirstPictureAtTheEnd(benchmark::State& state) {
    InitGst();
    const std::string description = "filesrc location=" + GetMaterial().stream +
                                    " ! wzdemux name=d d.video_0 ! avdec_h264 ! fakesink sync=false";
    GstElement* p = gst_parse_launch(description.c_str(), nullptr);
    gst_element_set_state(p, GST_STATE_PAUSED);
    // The paused state is reached only when the sink holds its first picture. Waiting for that
    // here keeps start-up out of the seek times and lets the duration be queried.
    if (gst_element_get_state(p, nullptr, nullptr, kWait) != GST_STATE_CHANGE_SUCCESS) {
        state.SkipWithError("no preroll");
        return;
    }
    gint64 duration = 0;
    gst_element_query_duration(p, GST_FORMAT_TIME, &duration);
    int64_t step = 0;
    for (auto _ : state) {
        // The offset runs through 37 steps of 333 ms, from 0 to 11.988 s, and then repeats. In a
        // recording of 60 s the targets lie between 40 s and 51.988 s.
        const gint64 target = duration - 20 * static_cast<gint64>(GST_SECOND) + (step++ % 37) * 333 * GST_MSECOND;
        gst_element_seek_simple(p, GST_FORMAT_TIME,
                                static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), target);
        // The flushing seek discards the picture held by the sink, so the paused pipeline has to
        // preroll again. This call returns when the new picture has arrived, which ends the
        // interval being measured.
        gst_element_get_state(p, nullptr, nullptr, kWait);
    }
    state.counters["duration_s"] = static_cast<double>(duration) / GST_SECOND;
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(p);
}

}  // namespace

// Real time is used here because the work is done in the pipeline's own threads while the
// benchmark thread only waits.
BENCHMARK(BM_Demux_wzdemux)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Demux_matroskademux)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Decode_wzdemux_avdec_h264)->Unit(benchmark::kMillisecond)->UseRealTime();
// Measured in real time as well, so that its figure can be set beside the decoding pipeline's.
BENCHMARK(BM_Decode_library_direct_delivery)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SeekToFirstPictureAtTheEnd)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
