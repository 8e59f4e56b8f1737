// Decoder throughput: each of our video decoders against its library called directly on the
// same encoded test pattern, and the audio conversions against a plain table loop.
#include <benchmark/benchmark.h>
#include <xvid.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
}

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "decoders/audio_decoder.h"
#include "decoders/deblock/deblock.h"
#include "decoders/g711_tables.h"
#include "decoders/h264_library.h"
#include "decoders/h264_video_decoder.h"
#include "decoders/mpeg4_deblocking.h"
#include "decoders/mpeg4_decoder.h"
#include "samplegen/test_pattern.h"

namespace {

using wz::samplegen::Codec;
using Frames = std::vector<wz::samplegen::EncodedFrame>;

// Each video benchmark takes its encoded frames from one shared cache, decodes the whole set once
// per timed iteration and reports frames per second. Setup such as encoding, library loading and
// decoder creation happens before the timed loop, so only decoding, or filtering where the filter
// is measured alone, is charged. The MPEG-4 benchmarks also switch a process-wide deblocking
// kernel, which they put back to the fastest one before they finish. The audio benchmarks run over
// pseudo-random bytes from a fixed seed and report bytes per second instead.
constexpr int kFrames = 50;

// Encoded once per codec and size, shared by every benchmark.
const Frames& Stream(Codec codec, int w, int h) {
    // References into a std::map stay valid when later entries are added, so a benchmark can hold
    // the returned frames while another size or codec is encoded. The map has no lock and relies
    // on the benchmarks being run from one thread.
    static std::map<std::tuple<Codec, int, int>, Frames> streams;
    auto key = std::make_tuple(codec, w, h);
    auto found = streams.find(key);
    if (found != streams.end()) return found->second;
    wz::samplegen::VideoParams params;
    params.codec = codec;
    params.width = w;
    params.height = h;
    params.frames = kFrames;
    params.gop = 25;
    Frames frames;
    std::string error;
    // Without the encoded stream no figure can be produced for this codec and size, so a failure
    // ends the whole run rather than skipping one benchmark.
    if (!wz::samplegen::EncodeTestPattern(params, &frames, &error)) {
        std::fprintf(stderr, "encoding failed: %s\n", error.c_str());
        std::exit(1);
    }
    return streams.emplace(key, std::move(frames)).first->second;
}

// Relies on every iteration having gone through all kFrames frames exactly once: 20 iterations
// count as 1000 items. The fps counter holds the same total and, through kIsRate, is divided by
// the measured time. Call it after the timed loop, when the iteration count is final.
void CountFrames(benchmark::State& state) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrames,
                                               benchmark::Counter::kIsRate);
}

// --- H.264 --------------------------------------------------------------------------------

void BM_H264_Ours(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0));
    const int h = static_cast<int>(state.range(1));
    const Frames& frames = Stream(Codec::H264, w, h);
    std::string error;
    // The library object is shared by the process, so it is loaded only if no earlier run has done
    // so. A failed load skips this benchmark and lets the others go on.
    if (!wz::decoders::ProcessH264Library().loaded() &&
        !wz::decoders::ProcessH264Library().LoadFromFolder(WZ_H264_LIBRARY_DIR, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    wz::decoders::H264VideoDecoder decoder;
    decoder.Open();
    // Packed I420 needs one full luma plane and two quarter-size chroma planes: 704 x 576 gives
    // 405504 + 2 * 101376 = 608256 bytes.
    std::vector<uint8_t> picture(static_cast<size_t>(w) * h * 3 / 2);
    wz::decoders::VideoRequest request;
    request.picture = picture.data();
    request.width = w;
    request.height = h;
    // Only the payload changes from frame to frame. Every picture lands in the same buffer, so no
    // allocation by the benchmark falls inside the timed loop.
    for (auto _ : state) {
        for (const auto& frame : frames) {
            request.payload = frame.data;
            benchmark::DoNotOptimize(decoder.Decode(request));
        }
        benchmark::ClobberMemory();
    }
    decoder.Close();
    CountFrames(state);
}

// libavcodec's H.264 decoder with the settings our library uses (one thread, low delay).
// range(2) = 0: pictures left in libavcodec's own buffers; 1: each picture copied into a
// packed I420 buffer, which is what a caller of our decoder receives.
void BM_H264_Libavcodec(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0));
    const int h = static_cast<int>(state.range(1));
    const bool copy_out = state.range(2) != 0;
    const Frames& frames = Stream(Codec::H264, w, h);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    // These settings have to be in place before avcodec_open2, which sets up the decoder from
    // them. Slice threading is named because frame threading would hold pictures back by a frame
    // per extra thread.
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    context->thread_count = 1;
    context->thread_type = FF_THREAD_SLICE;
    avcodec_open2(context, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* picture = av_frame_alloc();
    std::vector<uint8_t> packed(static_cast<size_t>(w) * h * 3 / 2);
    // The three planes lie one after the other in the packed buffer. For 704 x 576, U starts at
    // 405504 and V at 506880, which is w * h * 5 / 4.
    uint8_t* planes[4] = {packed.data(), packed.data() + w * h, packed.data() + w * h * 5 / 4,
                          nullptr};
    int strides[4] = {w, w / 2, w / 2, 0};
    for (auto _ : state) {
        for (const auto& frame : frames) {
            // The packet only points at the cached frame and has no reference-counted buffer of
            // its own, so libavcodec makes its own copy when the packet is sent. That copy is part
            // of the measured time. The const_cast is needed because AVPacket has a non-const data
            // pointer.
            packet->data = const_cast<uint8_t*>(frame.data.data());
            packet->size = static_cast<int>(frame.data.size());
            avcodec_send_packet(context, packet);
            // One packet may yield no picture or several, so the decoder is drained until it
            // returns something other than 0, normally the request for more input.
            while (avcodec_receive_frame(context, picture) == 0) {
                if (copy_out)
                    av_image_copy(planes, strides, const_cast<const uint8_t**>(picture->data),
                                  picture->linesize, AV_PIX_FMT_YUV420P, w, h);
                // Hands the picture's buffer back straight away, so libavcodec can use it again
                // for a later picture.
                av_frame_unref(picture);
            }
        }
        benchmark::ClobberMemory();
    }
    av_frame_free(&picture);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    CountFrames(state);
}

// --- MPEG-4 -------------------------------------------------------------------------------

// The deblocking kernel a benchmark argument names: 0 the fastest, 1 scalar, 2 SSE2, 3 AVX2.
bool SelectKernel(benchmark::State& state, int64_t which) {
    // The order of this table is the meaning of the benchmark argument. A kernel added here also
    // needs the upper bound of the check below raised.
    static constexpr wz::decoders::DeblockingKernel kKernels[] = {
        wz::decoders::DeblockingKernel::kFastest, wz::decoders::DeblockingKernel::kScalar,
        wz::decoders::DeblockingKernel::kSse2, wz::decoders::DeblockingKernel::kAvx2};
    // The range test comes first so that the table is never indexed with a bad argument. The
    // selection applies to the whole process, so a caller that gets true must select kFastest
    // again when it is done.
    if (which < 0 || which > 3 || !wz::decoders::SelectDeblockingKernel(kKernels[which])) {
        state.SkipWithError("kernel not available on this CPU");
        return false;
    }
    // The label shows the kernel really in use, which tells the reader what argument 0 resolved to
    // on this machine.
    state.SetLabel(wz::decoders::ActiveDeblockingKernel());
    return true;
}

// The hint at which the deblocking rule deblocks a size (its threshold less one), or 0 for
// no deblocking.
int32_t DeblockingHint(int w, int h, bool deblock) {
    // Looks for the edge of the rule by trying four candidates: deblocking must be wanted at the
    // hint and no longer wanted one above it. With a threshold of 655360 (0xA0000), the first
    // candidate 655359 passes both tests and is returned.
    if (!deblock) return 0;
    for (int32_t hint : {0xA0000 - 1, 0x50000 - 1, 0x28000 - 1, 0xA000 - 1}) {
        if (wz::decoders::Mpeg4DeblockingWanted(w, h, hint) &&
            !wz::decoders::Mpeg4DeblockingWanted(w, h, hint + 1))
            return hint;
    }
    // None of the four edges fits this size, so the smallest non-zero hint is used; 0 is kept for
    // no deblocking.
    return 1;
}

// range: width, height, 0 (plain) or 1 (deblocked), deblocking kernel (SelectKernel).
void BM_Mpeg4_Ours(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0));
    const int h = static_cast<int>(state.range(1));
    const int32_t hint = DeblockingHint(w, h, state.range(2) != 0);
    // A kernel the CPU lacks has already been reported by SelectKernel, so the benchmark just
    // leaves, before any stream is encoded or decoder opened.
    if (!SelectKernel(state, state.range(3))) return;
    const Frames& frames = Stream(Codec::Mpeg4, w, h);
    wz::decoders::Mpeg4Decoder decoder;
    decoder.Open();
    std::vector<uint8_t> picture(static_cast<size_t>(w) * h * 3 / 2);
    wz::decoders::VideoRequest request;
    request.picture = picture.data();
    request.width = w;
    request.height = h;
    // The hint stays the same for the whole run, so either every frame is decoded under the
    // deblocking hint or none is.
    request.bit_rate_hint = hint;
    for (auto _ : state) {
        for (const auto& frame : frames) {
            request.payload = frame.data;
            benchmark::DoNotOptimize(decoder.Decode(request));
        }
        benchmark::ClobberMemory();
    }
    decoder.Close();
    // Undoes the process-wide choice, so that the next benchmark does not inherit this one's
    // kernel.
    wz::decoders::SelectDeblockingKernel(wz::decoders::DeblockingKernel::kFastest);
    CountFrames(state);
}

// An xvidcore decoder instance of w x h (xvid_global has been called by then).
void* CreateXvid(int w, int h) {
    // The structure is zeroed first and carries the API version that xvidcore checks. The caller
    // owns the handle and must release it with XVID_DEC_DESTROY.
    xvid_dec_create_t create{};
    create.version = XVID_VERSION;
    create.width = w;
    create.height = h;
    xvid_decore(nullptr, XVID_DEC_CREATE, &create, nullptr);
    return create.handle;
}

// xvidcore's request for the rest of frame from offset on, decoded into picture as packed
// I420 planes of w x h; general: xvidcore's post-processing flags.
xvid_dec_frame_t PlanarRequest(const wz::samplegen::EncodedFrame& frame, int offset, std::vector<uint8_t>& picture,
                               int w, int h, int general) {
    // The request borrows both the frame's bytes and the picture buffer, so both must outlive the
    // decode call, and the picture must hold at least w * h * 3 / 2 bytes. With an offset of 40
    // into a 9000-byte frame, the request covers the remaining 8960 bytes.
    xvid_dec_frame_t request{};
    request.version = XVID_VERSION;
    request.general = general;
    request.bitstream = const_cast<uint8_t*>(frame.data.data()) + offset;
    request.length = static_cast<int>(frame.data.size()) - offset;
    request.output.csp = XVID_CSP_PLANAR;
    request.output.plane[0] = picture.data();
    request.output.plane[1] = picture.data() + w * h;
    request.output.plane[2] = picture.data() + w * h * 5 / 4;
    request.output.stride[0] = w;
    request.output.stride[1] = w / 2;
    request.output.stride[2] = w / 2;
    return request;
}

// The deblocking filter alone on the stream's undeblocked pictures with xvidcore's quantizers
// for them. range: width, height, kernel (SelectKernel).
void BM_Mpeg4_DeblockFilter(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0));
    const int h = static_cast<int>(state.range(1));
    if (!SelectKernel(state, state.range(2))) return;
    const Frames& frames = Stream(Codec::Mpeg4, w, h);
    wz::decoders::Mpeg4Decoder initialise;  // xvid_global once, as our decoder does it
    void* const xvid = CreateXvid(w, h);
    // Quantizers come one per 16 x 16 macroblock, with partial ones at the edges counted as whole:
    // 704 x 576 gives 44 columns and 36 rows.
    const int columns = (w + 15) / 16;
    const int rows = (h + 15) / 16;
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<std::vector<uint8_t>> quantizers;
    std::vector<uint8_t> picture(static_cast<size_t>(w) * h * 3 / 2);
    for (const auto& frame : frames) {
        int offset = 0;
        // One encoded frame can hold a stream header ahead of its picture. xvidcore then returns
        // after the header with type XVID_TYPE_VOL and the number of bytes used, and the loop goes
        // on from there to the picture.
        while (offset < static_cast<int>(frame.data.size())) {
            xvid_dec_frame_t request = PlanarRequest(frame, offset, picture, w, h, 0);
            xvid_dec_stats_t stats{};
            stats.version = XVID_VERSION;
            const int used = xvid_decore(xvid, XVID_DEC_DECODE, &request, &stats);
            if (used <= 0) break;
            // Positive types are decoded pictures; a header or an empty result has no quantizers
            // to collect.
            if (stats.type > 0 && stats.data.vop.qscale != nullptr) {
                // The quantizer table belongs to xvidcore and has its own stride, so it is copied
                // into a tightly packed table with one byte per macroblock. That is why the filter
                // is later given columns as the stride.
                std::vector<uint8_t> table(static_cast<size_t>(columns) * rows);
                for (int r = 0; r < rows; ++r)
                    for (int c = 0; c < columns; ++c)
                        table[static_cast<size_t>(r * columns + c)] = static_cast<uint8_t>(
                            stats.data.vop.qscale[r * stats.data.vop.qscale_stride + c]);
                // A copy is stored because the next decode writes over the same buffer. Pictures
                // and quantizers are added together, so index i refers to the same picture in both
                // lists.
                pictures.push_back(picture);
                quantizers.push_back(std::move(table));
            }
            if (stats.type != XVID_TYPE_VOL) break;
            offset += used;
        }
    }
    // The timed part works on the collected copies alone, so the decoder can go before it starts.
    xvid_decore(xvid, XVID_DEC_DESTROY, nullptr, nullptr);
    std::vector<uint8_t> work(picture.size());
    for (auto _ : state) {
        for (size_t i = 0; i < pictures.size(); ++i) {
            // The filter works in place. Without a fresh copy each time, later iterations would
            // filter pictures that are already smoothed, and the copying itself must stay out of
            // the measured time.
            state.PauseTiming();
            work = pictures[i];
            state.ResumeTiming();
            wz::decoders::DeblockMpeg4Picture(work.data(), w, h, quantizers[i].data(), columns);
            benchmark::ClobberMemory();
        }
    }
    wz::decoders::SelectDeblockingKernel(wz::decoders::DeblockingKernel::kFastest);
    // Counts the pictures actually collected instead of kFrames, since a frame that gave no
    // picture is not filtered.
    state.counters["fps"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(pictures.size()),
        benchmark::Counter::kIsRate);
}

// xvidcore directly: the same instance size, output planes and flags.
// range: width, height, 0 (plain) or 1 (xvidcore's own luma and chroma deblocking).
void BM_Mpeg4_Xvidcore(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0));
    const int h = static_cast<int>(state.range(1));
    const int general = state.range(2) != 0 ? (XVID_DEBLOCKY | XVID_DEBLOCKUV) : 0;
    const Frames& frames = Stream(Codec::Mpeg4, w, h);
    wz::decoders::Mpeg4Decoder initialise;  // xvid_global once, as our decoder does it
    void* const xvid = CreateXvid(w, h);
    std::vector<uint8_t> picture(static_cast<size_t>(w) * h * 3 / 2);
    for (auto _ : state) {
        for (const auto& frame : frames) {
            int offset = 0;
            while (offset < static_cast<int>(frame.data.size())) {
                xvid_dec_frame_t request = PlanarRequest(frame, offset, picture, w, h, general);
                xvid_dec_stats_t stats{};
                stats.version = XVID_VERSION;
                const int used = xvid_decore(xvid, XVID_DEC_DECODE, &request, &stats);
                // Only a header leads to another round. After a picture, or when nothing was
                // consumed, the next frame is taken, which also keeps the loop from standing still
                // at one offset.
                if (used <= 0 || stats.type != XVID_TYPE_VOL) break;
                offset += used;
            }
        }
        benchmark::ClobberMemory();
    }
    xvid_decore(xvid, XVID_DEC_DESTROY, nullptr, nullptr);
    CountFrames(state);
}

// The filter alone on a picture with no flat line at all: each 8 x 8 block at its own level
// plus a little noise, every quantizer 16, so every line takes the full arithmetic (the
// filter's worst case, where the test pattern's flat areas are passed over). range: width,
// height, kernel (SelectKernel).
void BM_Mpeg4_DeblockFilterBusy(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0));
    const int h = static_cast<int>(state.range(1));
    if (!SelectKernel(state, state.range(2))) return;
    std::mt19937 random(11);
    std::vector<uint8_t> picture(static_cast<size_t>(w) * h * 3 / 2);
    // Neighbouring blocks differ by 37 or 11 levels across and by 23 or 25 down, so every luma
    // block edge has a step. Block (1, 0) has level 137 and block (1, 1) has 100 + 108 % 48 = 112.
    // The largest value is 100 + 47 + 2 = 149, so nothing wraps in a byte. The chroma planes
    // simply continue the same formula at luma width.
    for (size_t i = 0; i < picture.size(); ++i) {
        const size_t x = i % static_cast<size_t>(w);
        const size_t y = i / static_cast<size_t>(w);
        picture[i] = static_cast<uint8_t>(100 + (x / 8 * 37 + y / 8 * 71) % 48 + random() % 3);
    }
    const int columns = (w + 15) / 16;
    const std::vector<uint8_t> quantizers(static_cast<size_t>(columns) * ((h + 15) / 16), 16);
    std::vector<uint8_t> work(picture.size());
    for (auto _ : state) {
        // Restores the unfiltered picture outside the measured time, as the filter overwrites its
        // input.
        state.PauseTiming();
        work = picture;
        state.ResumeTiming();
        wz::decoders::DeblockMpeg4Picture(work.data(), w, h, quantizers.data(), columns);
        benchmark::ClobberMemory();
    }
    wz::decoders::SelectDeblockingKernel(wz::decoders::DeblockingKernel::kFastest);
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// --- Audio --------------------------------------------------------------------------------

std::vector<uint8_t> RandomBytes(size_t n) {
    // The fixed seed gives the same bytes on every call, so our decoder and the table loops work
    // on identical input of a given length.
    std::mt19937 random(7);
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

// Counts encoded input bytes, not samples produced, so codes with different output sizes are
// compared by what they consume.
void SetAudioCounters(benchmark::State& state, size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// code: 14 (A-law), 22 (mu-law), 13 (ADPCM), 8 (signed 8-bit default), 2048 input bytes.
void BM_Audio_Ours(benchmark::State& state) {
    const auto code = static_cast<int32_t>(state.range(0));
    const std::vector<uint8_t> input = RandomBytes(code == 13 ? 1028 : 2048);
    // Leaves four output bytes for each of 2048 input bytes. The same buffer is reused by every
    // call.
    std::vector<uint8_t> output(8192);
    wz::decoders::PcmAudioDecoder decoder;
    wz::decoders::AudioRequest request;
    request.payload = input;
    request.encoding = code;
    request.pcm = output.data();
    request.pcm_capacity = static_cast<uint32_t>(output.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(decoder.Decode(request));
        benchmark::ClobberMemory();
    }
    SetAudioCounters(state, input.size());
}

// The plain loop: one 256-entry table lookup per input byte, stored as a native sample.
void BM_Audio_TableLoop16(benchmark::State& state) {
    const std::vector<uint8_t> input = RandomBytes(2048);
    std::vector<int16_t> output(2048);
    // Any argument other than 14 takes the mu-law table. The reference avoids copying the table.
    const auto& table = state.range(0) == 14 ? wz::decoders::kALawTable : wz::decoders::kMuLawTable;
    for (auto _ : state) {
        for (size_t i = 0; i < input.size(); ++i) output[i] = table[input[i]];
        benchmark::ClobberMemory();
    }
    SetAudioCounters(state, input.size());
}

void BM_Audio_TableLoop8(benchmark::State& state) {
    const std::vector<uint8_t> input = RandomBytes(2048);
    std::vector<uint8_t> output(2048);
    std::array<uint8_t, 256> table{};
    // Maps a signed 8-bit sample to unsigned by moving the midpoint: byte 0 becomes 128, byte 0x80
    // (-128) becomes 0 and byte 0xFF (-1) becomes 127.
    for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i + 128);
    for (auto _ : state) {
        for (size_t i = 0; i < input.size(); ++i) output[i] = table[input[i]];
        benchmark::ClobberMemory();
    }
    SetAudioCounters(state, input.size());
}

}  // namespace

BENCHMARK(BM_H264_Ours)->Args({704, 576})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
// The third argument is copy_out, so each size appears once without and once with the copy.
BENCHMARK(BM_H264_Libavcodec)
    ->Args({704, 576, 0})
    ->Args({704, 576, 1})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Unit(benchmark::kMillisecond);
// Plain, then deblocked with each kernel (fastest, scalar, SSE2, AVX2), at D1 and CIF.
BENCHMARK(BM_Mpeg4_Ours)
    ->ArgsProduct({{704}, {576}, {0}, {0}})
    ->ArgsProduct({{704}, {576}, {1}, {0, 1, 2, 3}})
    ->ArgsProduct({{352}, {288}, {0}, {0}})
    ->ArgsProduct({{352}, {288}, {1}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond);
// The same two sizes as our own decoder, but with no kernel argument, since xvidcore's filter does
// not go through SelectKernel.
BENCHMARK(BM_Mpeg4_Xvidcore)
    ->ArgsProduct({{704}, {576}, {0, 1}})
    ->ArgsProduct({{352}, {288}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
// Each kernel is named explicitly and 0 is left out. One that the CPU lacks shows up as skipped
// with an error.
BENCHMARK(BM_Mpeg4_DeblockFilter)
    ->ArgsProduct({{704}, {576}, {1, 2, 3}})
    ->ArgsProduct({{352}, {288}, {1, 2, 3}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Mpeg4_DeblockFilterBusy)
    ->ArgsProduct({{704}, {576}, {1, 2, 3}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Audio_Ours)->Arg(14)->Arg(22)->Arg(8)->Arg(13);
// These arguments pair with the same codes of BM_Audio_Ours, and BM_Audio_TableLoop8 pairs with
// its code 8. ADPCM has no table loop beside it.
BENCHMARK(BM_Audio_TableLoop16)->Arg(14)->Arg(22);
BENCHMARK(BM_Audio_TableLoop8);

BENCHMARK_MAIN();
