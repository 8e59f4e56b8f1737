// What a record is, in words and counts, for the probe listings and summaries.
#include "record_summary.h"

#include "time_argument.h"
#include "timeline_span.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace wz::tool {

// Sorts the parser's records by format and kind, names them and adds them up for listings and
// summaries. The first four bytes of a frame decide its format, and the tests for text and for a
// date build on that answer. Count takes in one record at a time and turns away those with an
// empty payload before it looks at the frame's bytes. TakeSpan then supplies the time span that
// SummaryJson and PrintSummary show beside the counts.
Magic MagicOf(const WZ_FRAME_INFO& r) {
    if (std::memcmp(r.frame_start, "WZAV", 4) == 0) return Magic::Standard;
    if (std::memcmp(r.frame_start, "AVE0", 4) == 0) return Magic::Avs;
    return Magic::New;
}

// The switch has no default, so a compiler can warn when a new Magic is not handled; the last
// return serves values outside the enum.
const char* FormatName(Magic m) {
    switch (m) {
        case Magic::Standard:
            return "standard (WZAV)";
        case Magic::Avs:
            return "AVS (AVE0)";
        case Magic::New:
            return "new (00 00 01 Fx)";
    }
    return "?";
}

// The kind is read from byte 5 of the frame, but only in the two formats with a four-letter magic;
// a frame of the new format is Other at once.
DataKind DataKindOf(const WZ_FRAME_INFO& r) {
    if (MagicOf(r) == Magic::New) return DataKind::Other;
    if (r.frame_start[5] == 5) return DataKind::Kind5;
    // The distance is tested first, so that the 12 bytes before the payload lie within the frame
    // when they are compared: a payload at offset 30 is not text, one at offset 36 may be.
    const bool text_header =
        r.payload - r.frame_start >= 12 + 24 && std::memcmp(r.payload - 12, "TEXT", 4) == 0;
    if (r.frame_start[5] == 6 && r.frame_subtype == WZ_DATA_TEXT && text_header)
        return DataKind::Text;
    return DataKind::Other;
}

// The frame type has to be tested as well, because DataKindOf does not look at it.
bool IsText(const WZ_FRAME_INFO& r) {
    return r.frame_type == WZ_FRAME_DATA && DataKindOf(r) == DataKind::Text;
}

// Audio, unknown video subtypes and data of kind Other all fall through to the final '-'.
std::string SubtypeName(const WZ_FRAME_INFO& r) {
    if (r.frame_type == WZ_FRAME_VIDEO) {
        if (r.frame_subtype == WZ_VIDEO_KEY) return "key";
        if (r.frame_subtype == WZ_VIDEO_P) return "P";
        if (r.frame_subtype == WZ_VIDEO_B) return "B";
    }
    if (r.frame_type == WZ_FRAME_DATA) {
        switch (DataKindOf(r)) {
            case DataKind::Text:
                return "text";
            case DataKind::Kind5:
                return "kind5";
            case DataKind::Other:
                break;
        }
    }
    return "-";
}

// A code without a name keeps its number, so audio code 30 reads audio30 and stays traceable in
// the listing.
std::string EncodingName(const WZ_FRAME_INFO& r) {
    if (r.frame_type == WZ_FRAME_VIDEO) {
        switch (r.encoding) {
            case WZ_VIDEO_H264:
                return "H.264";
            case WZ_VIDEO_MPEG4:
                return "MPEG-4";
            default:
                return "video" + std::to_string(r.encoding);
        }
    }
    if (r.frame_type == WZ_FRAME_AUDIO) {
        switch (r.encoding) {
            case 22:
                return "mu-law";
            case 14:
                return "A-law";
            case 12:
                return "PCM16";
            case 13:
                return "ADPCM";
            default:
                return "audio" + std::to_string(r.encoding);
        }
    }
    return "-";
}

// Which record fields the frame's layout actually set: new-format frames other than key
// frames carry no date.
bool HasDate(const WZ_FRAME_INFO& r) {
    return MagicOf(r) != Magic::New ||
           (r.frame_type == WZ_FRAME_VIDEO && r.frame_subtype == WZ_VIDEO_KEY);
}
bool IsKey(const WZ_FRAME_INFO& r) {
    return r.frame_type == WZ_FRAME_VIDEO && r.frame_subtype == WZ_VIDEO_KEY;
}

std::string DateText(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                     uint32_t second) {
    char text[64];
    std::snprintf(text, sizeof text,
                  "%04" PRIu32 "-%02" PRIu32 "-%02" PRIu32 " %02" PRIu32 ":%02" PRIu32
                  ":%02" PRIu32,
                  year, month, day, hour, minute, second);
    return text;
}

std::string DateOf(const WZ_FRAME_INFO& r) {
    return DateText(r.year, r.month, r.day, r.hour, r.minute, r.second);
}

// Takes each byte as one character from U+0000 to U+00FF, so any input, binary included, becomes
// well-formed UTF-8. The result can be longer than the input, up to twice its length.
Json TextOf(const uint8_t* bytes, size_t length) {
    std::string utf8;
    utf8.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        const uint8_t c = bytes[i];
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else {  // U+0080..U+00FF in two bytes
            // The shift binds tighter than the OR: 0xE9 gives 0xC0 | 3 = 0xC3 here and 0x80 | 0x29
            // = 0xA9 next.
            utf8 += static_cast<char>(0xC0 | c >> 6);
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return utf8;
}

std::string JsonLine(const Json& value) {
    constexpr int kCompact = -1;
    constexpr bool kEnsureAscii = true;
    return value.dump(kCompact, ' ', kEnsureAscii);
}

void Count(const WZ_FRAME_INFO& r, Counts& c) {
    // Raised for invalid records too, so it equals the sum of the invalid count and the counts per
    // kind.
    ++c.records;
    if (r.payload_length == 0) {
        ++c.invalid;
        return;
    }
    // The first valid record fixes the format for the whole summary; later ones do not change it.
    if (!c.have_format) {
        c.have_format = true;
        c.format = MagicOf(r);
    }
    if (r.frame_type == WZ_FRAME_VIDEO) {
        if (r.frame_subtype == WZ_VIDEO_KEY)
            ++c.key;
        else if (r.frame_subtype == WZ_VIDEO_B)
            ++c.b;
        else
            ++c.p;
    } else if (r.frame_type == WZ_FRAME_AUDIO) {
        ++c.audio;
    } else if (IsText(r)) {
        ++c.text;
    } else {
        ++c.data;
    }
    // Keeps the smallest and largest timestamp rather than the first and last seen, so the order
    // of the records does not matter. have_time is set after both tests, which lets the first
    // dated record fill both ends.
    if (HasDate(r)) {
        if (!c.have_time || r.timestamp < c.first_ts) {
            c.first_ts = r.timestamp;
            c.first_date = DateOf(r);
        }
        if (!c.have_time || r.timestamp > c.last_ts) {
            c.last_ts = r.timestamp;
            c.last_date = DateOf(r);
        }
        c.have_time = true;
    }
}

namespace {

// A stream can be recognised and still yield nothing but invalid records; c.format is then not set
// and must not be shown.
const char* FormatNameOf(const Counts& c) {
    return c.have_format ? FormatName(c.format) : "recognised, no valid record";
}

constexpr int64_t kMicrosPerMs = 1000;

}  // namespace

// Expects a span on which Finish has been called, as probe's Run does.
void TakeSpan(const TimelineSpan& span, Counts& c) {
    c.pictures = span.pictures();
    c.span_first_date_us = span.first_date_us();
    c.span_end_date_us = span.end_date_us();
    c.span_us = span.duration_us();
}

Json SummaryJson(const Counts& c) {
    Json summary = {{"summary", true},      {"format", FormatNameOf(c)},
                    {"records", c.records}, {"video_key", c.key},
                    {"video_p", c.p},       {"video_b", c.b},
                    {"audio", c.audio},     {"text", c.text},
                    {"data", c.data},       {"invalid", c.invalid}};
    // Without pictures the three keys are left out. The value of "last" is the end of the last
    // picture, one frame period after its own date.
    if (c.pictures != 0) {
        summary["first"] = FormatDateMs(c.span_first_date_us / kMicrosPerMs);
        summary["last"] = FormatDateMs(c.span_end_date_us / kMicrosPerMs);
        summary["span_ms"] = c.span_us / kMicrosPerMs;
    }
    return summary;
}

// Prints a time span line in either case, saying none where SummaryJson drops the keys.
void PrintSummary(const Counts& c) {
    std::printf("format: %s\n", FormatNameOf(c));
    std::printf("records: %" PRIu64 " (video key %" PRIu64 ", P %" PRIu64 ", B %" PRIu64
                ", audio %" PRIu64 ", text %" PRIu64 ", data %" PRIu64 ")\n",
                c.records, c.key, c.p, c.b, c.audio, c.text, c.data);
    std::printf("invalid records: %" PRIu64 "\n", c.invalid);
    // The same span as the timeline's duration: the last picture's time plus a period.
    if (c.pictures != 0)
        std::printf("time span: %s .. %s (%s)\n",
                    FormatDateMs(c.span_first_date_us / kMicrosPerMs).c_str(),
                    FormatDateMs(c.span_end_date_us / kMicrosPerMs).c_str(),
                    FormatTimeMs(static_cast<uint64_t>(c.span_us / kMicrosPerMs)).c_str());
    else
        std::printf("time span: none (no pictures)\n");
}

}  // namespace wz::tool
