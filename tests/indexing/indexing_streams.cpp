/*
 * Builds streams of opaque payloads with dates counted from one local noon, and notes where each
 * picture landed. WriteScene stamps headers through PackedSecond, while DateMicros gives the
 * matching timestamp for tests to expect, so both must keep the same base date.
 */
#include "indexing_streams.h"

#include <ctime>

namespace wz::indexing_test {

int64_t DateMicros(int second) {
    std::tm t{};
    t.tm_year = 2021 - 1900;
    t.tm_mon = 5;
    t.tm_mday = 15;
    t.tm_hour = 12;
    t.tm_min = 0;
    // May be negative or above 59, since mktime carries it over: -60 means 11:59:00.
    t.tm_sec = second;
    t.tm_isdst = -1;
    return static_cast<int64_t>(static_cast<uint32_t>(std::mktime(&t))) * 1'000'000;
}

uint32_t PackedSecond(int second) {
    std::tm t{};
    t.tm_year = 2021 - 1900;
    t.tm_mon = 5;
    t.tm_mday = 15;
    t.tm_hour = 12;
    t.tm_sec = second;
    // Lets mktime work out whether daylight saving time applies on that date.
    t.tm_isdst = -1;
    std::mktime(&t);  // normalises the fields
    return writer::PackDateTime(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                                t.tm_sec);
}

WrittenStream WriteScene(const Scene& scene) {
    writer::StreamWriter w(scene.format);
    WrittenStream out;
    std::vector<uint8_t> payload(300);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7 + 1);
    const std::vector<uint8_t> sound(160, 0x55);
    uint32_t sequence = 1;
    for (const Scene::Group& g : scene.groups) {
        for (int i = 0; i < g.pictures; ++i) {
            writer::VideoFrame f;
            f.kind = i == 0 ? writer::VideoKind::Key : writer::VideoKind::P;
            f.encoding = scene.encoding;
            f.frame_rate = scene.frame_rate;
            // Integer division moves the date on once per frame_rate pictures: at 25, picture 30
            // of a group at second 1 is stamped 2.
            f.datetime = PackedSecond(g.second + i / static_cast<int>(scene.frame_rate));
            f.sequence = sequence++;
            f.payload = payload;
            const writer::FrameSpan span = w.AddVideo(f);
            out.pictures.push_back({i == 0, span.offset, g.second});
            // Audio follows pictures 0, 5, 10 and so on of each group, which shifts the offsets of
            // later pictures.
            if (scene.with_audio && i % 5 == 0) {
                writer::AudioFrame a;
                a.datetime = f.datetime;
                a.payload = sound;
                w.AddAudio(a);
            }
        }
    }
    out.bytes = w.bytes();
    return out;
}

}  // namespace wz::indexing_test
