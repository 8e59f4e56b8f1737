// The conformance matrix's C paths: every cell of the table in matrix.py, through the public
// C API alone, against ffmpeg's decode of the cell's elementary stream. The streams, their
// references and the table (cells.tsv) come from `matrix.py generate` in the folder named
// by WZ_CONFORMANCE_DIR, so that the Windows build runs this under wine on what a Linux
// build generated.
//   playback  the README's play-to-end: paced delivery (at ten times the frame rate), the
//             end of input, every picture and all the sound delivered
//   index     the key-frame index: the reference's key frames at their times in stream
//             order, the span, each group's pictures at their times (WZIX_PictureTime)
//   index in chunks  the same index for the stream fed in chunks of any size
//   timeline  the parser's records through the timeline: every picture at its time
//   seek      from every key frame of the index to the end: the pictures from its time on,
//             each at the time WZIX_PictureTime gives it
// A check that fails for a fault of the table's known faults is reported and passes; one
// that passes despite its fault is reported too, for the mark to be removed.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/md5.h>
}

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <wzdecode/wzdec.h>
#include <wzdecode/wzindex.h>
#include <wzdecode/wzsp.h>

namespace {

constexpr int64_t kFrameUs = 40000;  // 25 frames per second
constexpr uint32_t kFastRate = 250;  // in 25ths: ten times the frame rate
constexpr uint32_t kDeliveredTimeoutMs = 20000;
constexpr unsigned kWorkers = 4;

struct ReferencePicture {
    int64_t time_us;
    std::string md5;
    bool key;
};

struct Cell {
    std::string name, stream, reference;
    size_t sound_bytes = 0;
    int64_t window_from = 0, window_to = 0;  // [from, to): the damaged pictures
    std::string playback_faults, index_faults, chunks_faults, timeline_faults,
        seek_faults;  // '-': none
    std::vector<ReferencePicture> pictures;
    bool Inside(int64_t t) const { return window_from <= t && t < window_to; }
};

std::string Folder() {
    const char* dir = std::getenv("WZ_CONFORMANCE_DIR");
    if (dir == nullptr || *dir == '\0') return {};
    std::string path(dir);
#ifdef _WIN32
    // A folder of the Linux side, as wine's drive Z: shows it.
    if (path.front() == '/') path = "Z:" + path;
#endif
    return path + "/";
}

std::vector<uint8_t> Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

std::vector<Cell> LoadCells(const std::string& folder) {
    std::vector<Cell> cells;
    std::ifstream table(folder + "cells.tsv");
    std::map<std::string, std::vector<ReferencePicture>> references;
    for (std::string line; std::getline(table, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        Cell c;
        std::string reference_json;
        fields >> c.name >> c.stream >> reference_json >> c.sound_bytes >> c.window_from >>
            c.window_to >> c.playback_faults >> c.index_faults >> c.chunks_faults >>
            c.timeline_faults >> c.seek_faults;
        c.reference = reference_json.substr(0, reference_json.rfind('.')) + ".ref";
        auto& ref = references[c.reference];
        if (ref.empty()) {
            std::ifstream lines(folder + c.reference);
            ReferencePicture p;
            int key = 0;
            while (lines >> p.time_us >> p.md5 >> key) {
                p.key = key != 0;
                ref.push_back(p);
            }
        }
        c.pictures = ref;
        cells.push_back(std::move(c));
    }
    return cells;
}

std::string Md5(const uint8_t* data, size_t size) {
    uint8_t digest[16];
    av_md5_sum(digest, data, size);
    char hex[33];
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return std::string(hex, 32);
}

std::string Seconds(int64_t us) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(us) / 1e6);
    return text;
}

// The reference's rule for pictures without times: every picture before the damage window,
// then some of the window's in their order, then every picture after it.
std::string CompareSequence(const Cell& c, const std::vector<std::string>& got) {
    std::vector<std::string> before, middle, after;
    for (const ReferencePicture& p : c.pictures) {
        (c.Inside(p.time_us)                                         ? middle
         : p.time_us < c.window_from || c.window_to <= c.window_from ? before
                                                                     : after)
            .push_back(p.md5);
    }
    auto describe = [&] {
        std::map<std::string, int64_t> time_of;
        for (const ReferencePicture& p : c.pictures) time_of[p.md5] = p.time_us;
        std::string s = std::to_string(got.size()) + " pictures, expected " +
                        std::to_string(c.pictures.size()) + ": [";
        for (const std::string& m : got) s += (time_of.count(m) ? Seconds(time_of[m]) : "?") + " ";
        return s + "]";
    };
    if (got.size() < before.size() + after.size() ||
        !std::equal(before.begin(), before.end(), got.begin()) ||
        !std::equal(after.rbegin(), after.rend(), got.rbegin()))
        return describe();
    size_t next = 0;
    for (size_t i = before.size(); i < got.size() - after.size(); ++i) {
        const auto at =
            std::find(middle.begin() + static_cast<std::ptrdiff_t>(next), middle.end(), got[i]);
        if (at == middle.end()) {
            if (std::find(middle.begin(), middle.end(), got[i]) != middle.end())
                return "damaged group out of order: " + describe();
            continue;  // a picture the damage changed
        }
        next = static_cast<size_t>(at - middle.begin()) + 1;
    }
    if (got.size() - before.size() - after.size() > middle.size())
        return "damaged group too long: " + describe();
    return {};
}

// The same rule with times, for the pictures in [from_us, to_us): outside the window every
// reference picture at its time, inside it only pictures the reference has at its time
// (or pictures the damage changed), all in rising time.
std::string CompareTimed(const Cell& c, const std::vector<std::pair<int64_t, std::string>>& got,
                         int64_t from_us, int64_t to_us) {
    std::vector<std::pair<int64_t, std::string>> want, got_outside;
    std::map<std::string, int64_t> time_of;
    for (const ReferencePicture& p : c.pictures) {
        time_of[p.md5] = p.time_us;
        if (p.time_us >= from_us && p.time_us < to_us && !c.Inside(p.time_us))
            want.emplace_back(p.time_us, p.md5);
    }
    std::string faults;
    for (size_t i = 0; i < got.size(); ++i) {
        if (i > 0 && got[i].first <= got[i - 1].first) faults += "times do not rise; ";
        if (!c.Inside(got[i].first))
            got_outside.push_back(got[i]);
        else if (time_of.count(got[i].second) && time_of[got[i].second] != got[i].first)
            faults += "picture of " + Seconds(time_of[got[i].second]) + " s at " +
                      Seconds(got[i].first) + " s; ";
    }
    if (got_outside != want) {
        faults += std::to_string(got.size()) + " pictures from " + Seconds(from_us) +
                  " s, expected " + std::to_string(want.size()) + " outside the damage:";
        for (const auto& [t, m] : got) {
            faults += ' ';
            faults += Seconds(t);
            if (!time_of.count(m)) {
                faults += "(?)";
            } else if (time_of[m] != t) {
                faults += '(';  // the reference's time of the picture shown
                faults += Seconds(time_of[m]);
                faults += ')';
            }
        }
    }
    return faults;
}

// --- playback -------------------------------------------------------------------------------

struct Delivery {
    std::mutex lock;
    std::vector<std::string> pictures;
    size_t sound_bytes = 0;
};

void WZDEC_CALLBACK OnOutput(uintptr_t user, uint8_t* data, uint32_t bytes, uint32_t type,
                             uint32_t a, uint32_t b, uint32_t) {
    auto* d = reinterpret_cast<Delivery*>(user);
    std::lock_guard<std::mutex> hold(d->lock);
    if (type == DEC_CALLBACK_PICTURE && data != nullptr && a > 0 && b > 0)
        d->pictures.push_back(Md5(data, static_cast<size_t>(a) * b * 3 / 2));
    else if (type == DEC_CALLBACK_SOUND && data != nullptr)
        d->sound_bytes += bytes;
}

std::string CheckPlayback(const Cell& c, const std::string& folder) {
    std::vector<uint8_t> bytes = Slurp(folder + c.stream);
    Delivery delivery;
    DecOpenParam param{};
    param.user = reinterpret_cast<uintptr_t>(&delivery);
    param.callback = OnOutput;
    param.picture_buffers = 8;
    void* dec = nullptr;
    if (dec_open(&param, &dec) != 0) return "dec_open failed";
    uint32_t on = 1;
    dec_ctrl(dec, DEC_CTRL_SET_AUDIO, &on);
    dec_start(dec);
    std::string faults;
    if (dec_change_rate(dec, kFastRate) != 0) faults += "dec_change_rate failed; ";
    constexpr size_t kChunk = 4096;
    for (size_t at = 0; at < bytes.size(); at += kChunk)
        dec_write(dec, bytes.data() + at,
                  static_cast<uint32_t>(std::min(kChunk, bytes.size() - at)));
    dec_ctrl(dec, DEC_CTRL_END_OF_INPUT, nullptr);
    uint32_t timeout = kDeliveredTimeoutMs;
    const int delivered = dec_ctrl(dec, DEC_CTRL_WAIT_DELIVERED, &timeout);
    dec_close(dec);
    if (delivered != 1)
        faults += "DEC_CTRL_WAIT_DELIVERED gave " + std::to_string(delivered) + "; ";
    std::lock_guard<std::mutex> hold(delivery.lock);
    const std::string pictures = CompareSequence(c, delivery.pictures);
    if (!pictures.empty()) faults += pictures + "; ";
    if (delivery.sound_bytes != c.sound_bytes)
        faults += "sound " + std::to_string(delivery.sound_bytes) + " bytes, expected " +
                  std::to_string(c.sound_bytes);
    return faults;
}

// --- index and timeline ---------------------------------------------------------------------

std::vector<WZIX_KEY_FRAME> IndexInChunks(std::vector<uint8_t> bytes, size_t chunk, void** keep) {
    void* ix = WZIX_Create();
    for (size_t at = 0; at < bytes.size(); at += chunk)
        WZIX_Input(ix, bytes.data() + at,
                   static_cast<uint32_t>(std::min(chunk, bytes.size() - at)));
    WZIX_Finish(ix);
    std::vector<WZIX_KEY_FRAME> keys(WZIX_Count(ix));
    for (uint32_t slot = 0; slot < keys.size(); ++slot) WZIX_Get(ix, slot, &keys[slot]);
    if (keep != nullptr)
        *keep = ix;
    else
        WZIX_Free(ix);
    return keys;
}

bool SameKeys(const std::vector<WZIX_KEY_FRAME>& a, const std::vector<WZIX_KEY_FRAME>& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
               return x.offset == y.offset && x.time_us == y.time_us && x.date_us == y.date_us &&
                      x.group_pictures == y.group_pictures;
           });
}

std::string CheckIndex(const Cell& c, const std::string& folder) {
    const std::vector<uint8_t> bytes = Slurp(folder + c.stream);
    void* ix = nullptr;
    const std::vector<WZIX_KEY_FRAME> keys = IndexInChunks(bytes, 65536, &ix);
    std::string faults;
    std::vector<int64_t> want;
    for (const ReferencePicture& p : c.pictures)
        if (p.key) want.push_back(p.time_us);
    std::vector<int64_t> times;
    for (size_t i = 0; i < keys.size(); ++i) {
        times.push_back(keys[i].time_us);
        if (i > 0 && keys[i].offset <= keys[i - 1].offset)
            faults += "key frames out of stream order; ";
    }
    if (times != want) {
        faults += "key frames at [";
        for (int64_t t : times) faults += Seconds(t) + " ";
        faults += "], expected [";
        for (int64_t t : want) faults += Seconds(t) + " ";
        faults += "]; ";
    }
    int64_t duration = 0;
    const int64_t span = c.pictures.back().time_us + kFrameUs;
    if (WZIX_Duration(ix, &duration) != 0 || duration != span)
        faults += "duration " + Seconds(duration) + ", expected " + Seconds(span) + "; ";
    // The n-th picture after each key frame, as a client that seeked there counts them: the
    // pictures of its group from the key frame on, outside the damage window.
    for (uint32_t slot = 0; slot < keys.size() && slot < want.size(); ++slot) {
        const int64_t end = slot + 1 < want.size() ? want[slot + 1] : span;
        if (c.Inside(want[slot])) continue;
        for (uint32_t n = 0; want[slot] + n * kFrameUs < end; ++n) {
            int64_t t = -1;
            if (WZIX_PictureTime(ix, slot, n, &t, nullptr) != 0 || t != want[slot] + n * kFrameUs) {
                faults += "picture " + std::to_string(n) + " after key " + std::to_string(slot) +
                          " at " + Seconds(t) + "; ";
                break;
            }
        }
    }
    WZIX_Free(ix);
    return faults;
}

// Any chunking of the same bytes gives the same index.
std::string CheckIndexChunks(const Cell& c, const std::string& folder) {
    const std::vector<uint8_t> bytes = Slurp(folder + c.stream);
    const std::vector<WZIX_KEY_FRAME> whole = IndexInChunks(bytes, bytes.size(), nullptr);
    std::string faults;
    for (size_t chunk : {size_t{65536}, size_t{4093}, size_t{100}, size_t{23}, size_t{1}}) {
        if (!SameKeys(IndexInChunks(bytes, chunk, nullptr), whole))
            faults += "chunks of " + std::to_string(chunk) + " bytes give another index; ";
    }
    return faults;
}

// A seek as README's example makes it: for every key frame of the index, a full reset, the
// stream written from the key frame's offset to its end in direct delivery, the end of input;
// the n-th picture delivered is at WZIX_PictureTime(slot, n). A picture lost to damage moves
// that count, so on a damaged stream a seek before the damage is held to the pictures before
// it, and seeks into the damaged pictures are not made.
std::string CheckSeek(const Cell& c, const std::string& folder) {
    std::vector<uint8_t> bytes = Slurp(folder + c.stream);
    void* ix = nullptr;
    const std::vector<WZIX_KEY_FRAME> keys = IndexInChunks(bytes, 65536, &ix);
    Delivery delivery;
    DecOpenParam param{};
    param.user = reinterpret_cast<uintptr_t>(&delivery);
    param.callback = OnOutput;
    param.picture_buffers = 8;
    param.direct_delivery = 1;
    void* dec = nullptr;
    if (dec_open(&param, &dec) != 0) {
        WZIX_Free(ix);
        return "dec_open failed";
    }
    dec_start(dec);
    std::string faults;
    for (uint32_t slot = 0; slot < keys.size(); ++slot) {
        const int64_t from = keys[slot].time_us;
        if (c.Inside(from)) continue;
        const int64_t to = from < c.window_from ? c.window_from : INT64_MAX;
        size_t before_damage = 0;
        for (const ReferencePicture& p : c.pictures)
            before_damage += p.time_us >= from && p.time_us < to;
        dec_reset(dec, DEC_RESET_ALL);
        {
            std::lock_guard<std::mutex> hold(delivery.lock);
            delivery.pictures.clear();
        }
        constexpr size_t kChunk = 4096;
        for (size_t at = static_cast<size_t>(keys[slot].offset); at < bytes.size(); at += kChunk)
            dec_write(dec, bytes.data() + at,
                      static_cast<uint32_t>(std::min(kChunk, bytes.size() - at)));
        dec_ctrl(dec, DEC_CTRL_END_OF_INPUT, nullptr);
        std::vector<std::pair<int64_t, std::string>> got;
        std::lock_guard<std::mutex> hold(delivery.lock);
        for (uint32_t n = 0; n < delivery.pictures.size() && n < before_damage; ++n) {
            int64_t t = -1;
            WZIX_PictureTime(ix, slot, n, &t, nullptr);
            got.emplace_back(t, delivery.pictures[n]);
        }
        const std::string slot_faults = CompareTimed(c, got, from, to);
        if (!slot_faults.empty())
            faults += "from key " + std::to_string(slot) + ": " + slot_faults + "; ";
    }
    dec_close(dec);
    WZIX_Free(ix);
    return faults;
}

std::string CheckTimeline(const Cell& c, const std::string& folder) {
    std::vector<uint8_t> bytes = Slurp(folder + c.stream);
    void* parser = WZSP_Init(nullptr, 0);
    void* timeline = WZIX_TimelineCreate();
    // The pictures come in display order; their content is the playback check's, so they are
    // matched with the reference by time alone here.
    std::vector<std::pair<int64_t, std::string>> got;
    auto drain = [&] {
        WZIX_PICTURE p;
        while (WZIX_TimelineNext(timeline, &p) == 1) got.emplace_back(p.time_us, std::string());
    };
    constexpr size_t kChunk = 8192;
    for (size_t at = 0; at < bytes.size(); at += kChunk) {
        if (WZSP_InputData(parser, bytes.data() + at,
                           static_cast<uint32_t>(std::min(kChunk, bytes.size() - at))) != 0)
            continue;
        while (const WZ_FRAME_INFO* r = WZSP_GetNextFrame(parser)) WZIX_TimelineAdd(timeline, r);
        drain();
    }
    WZIX_TimelineFinish(timeline);
    drain();
    WZIX_TimelineFree(timeline);
    WZSP_Free(parser);
    std::string faults;
    std::vector<int64_t> outside_got, outside_want;
    for (const auto& [t, m] : got)
        if (!c.Inside(t)) outside_got.push_back(t);
    for (const ReferencePicture& p : c.pictures)
        if (!c.Inside(p.time_us)) outside_want.push_back(p.time_us);
    for (size_t i = 1; i < got.size(); ++i)
        if (got[i].first <= got[i - 1].first) faults = "times do not rise; ";
    if (outside_got != outside_want) {
        faults += std::to_string(got.size()) + " pictures at [";
        for (const auto& [t, m] : got) faults += Seconds(t) + " ";
        faults += "]";
    }
    return faults;
}

// --- the matrix -----------------------------------------------------------------------------

struct Path {
    const char* name;
    std::function<std::string(const Cell&, const std::string&)> check;
    std::string Cell::*faults;
};

void RunMatrix(const Path& path) {
    const std::string folder = Folder();
    if (folder.empty())
        GTEST_SKIP() << "WZ_CONFORMANCE_DIR not set (the streams of matrix.py generate)";
    const std::vector<Cell> cells = LoadCells(folder);
    ASSERT_FALSE(cells.empty()) << "no cells in " << folder << "cells.tsv";
    std::vector<std::string> results(cells.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&] {
            for (size_t i; (i = next++) < cells.size();) results[i] = path.check(cells[i], folder);
        });
    }
    for (std::thread& t : workers) t.join();
    size_t expected_failures = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
        const std::string& known = cells[i].*path.faults;
        const bool marked = known != "-";
        if (!results[i].empty() && marked) {
            ++expected_failures;
            std::printf("expected failure (%s) %s %s: %s\n", known.c_str(), path.name,
                        cells[i].name.c_str(), results[i].c_str());
        } else if (!results[i].empty()) {
            ADD_FAILURE() << path.name << " " << cells[i].name << ": " << results[i];
        } else if (marked) {
            std::printf("passes despite known fault (%s), remove its mark: %s %s\n", known.c_str(),
                        path.name, cells[i].name.c_str());
        }
    }
    std::printf("%s: %zu cells, %zu expected failures\n", path.name, cells.size(),
                expected_failures);
}

TEST(ConformanceMatrix, PlaybackToTheEnd) {
    RunMatrix({"c_playback", CheckPlayback, &Cell::playback_faults});
}

TEST(ConformanceMatrix, Index) {
    RunMatrix({"c_index", CheckIndex, &Cell::index_faults});
}

TEST(ConformanceMatrix, IndexInChunks) {
    RunMatrix({"c_index_chunks", CheckIndexChunks, &Cell::chunks_faults});
}

TEST(ConformanceMatrix, Timeline) {
    RunMatrix({"c_timeline", CheckTimeline, &Cell::timeline_faults});
}

TEST(ConformanceMatrix, SeekToEveryKeyFrame) {
    RunMatrix({"c_seek", CheckSeek, &Cell::seek_faults});
}

}  // namespace
