// What a record is, in words and counts: kinds, codecs, dates, and the per-kind counts
// with the time span that the probe summaries print.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <wzdecode/wzsp.h>
#include <nlohmann/json.hpp>

namespace wz::tool {

enum class Magic { Standard, Avs, New };
Magic MagicOf(const WZ_FRAME_INFO& r);
const char* FormatName(Magic m);

// Data records: a parse sets the subtype only for text and kind-5 records and leaves an
// earlier record's value otherwise, so the standard formats' data kind byte (offset 5 of the
// frame) decides, and the new format's information frames have none.
enum class DataKind { Text, Kind5, Other };

DataKind DataKindOf(const WZ_FRAME_INFO& r);
bool IsText(const WZ_FRAME_INFO& r);
std::string SubtypeName(const WZ_FRAME_INFO& r);
std::string EncodingName(const WZ_FRAME_INFO& r);

// Which record fields the frame's layout actually set: new-format frames other than key
// frames carry no date.
bool HasDate(const WZ_FRAME_INFO& r);
bool IsKey(const WZ_FRAME_INFO& r);
std::string DateText(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                     uint32_t second);
std::string DateOf(const WZ_FRAME_INFO& r);

// The JSON objects of the listings keep their keys in the order written.
using Json = nlohmann::ordered_json;

// A record's text as a JSON string: each byte one character (Latin-1), so any bytes make
// valid JSON.
Json TextOf(const uint8_t* bytes, size_t length);
// One JSON line: compact, every character outside printable ASCII escaped.
std::string JsonLine(const Json& value);

struct Counts {
    uint64_t records = 0, key = 0, p = 0, b = 0, audio = 0, text = 0, data = 0, invalid = 0;
    bool have_format = false;
    Magic format = Magic::Standard;
    bool have_time = false;
    uint32_t first_ts = 0, last_ts = 0;
    std::string first_date, last_date;
    // The stream's span on the timeline (TimelineSpan): the first picture's date to the last
    // picture's plus one frame period, and its length; none without pictures.
    uint64_t pictures = 0;
    int64_t span_first_date_us = 0, span_end_date_us = 0, span_us = 0;
};

void Count(const WZ_FRAME_INFO& r, Counts& c);
class TimelineSpan;
// The span's figures into the counts, once the span is finished.
void TakeSpan(const TimelineSpan& span, Counts& c);
// The summary object of the counts ("summary": true first), to print with JsonLine after
// adding any further keys.
Json SummaryJson(const Counts& c);
// The summary lines of the counts.
void PrintSummary(const Counts& c);

}  // namespace wz::tool
