// What a record is, in words and counts: kinds, codecs, dates, and the per-kind counts
// with the time span that the probe summaries print.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <wzdecode/wzsp.h>

namespace wz::tool {

enum class Magic { Standard, Avs, New };
Magic MagicOf(const WZ_FRAME_INFO& r);
const char* FormatName(Magic m);
const char* KindName(uint32_t type);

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

// JSON string body: quotes, backslashes and every byte outside printable ASCII escaped.
std::string JsonEscape(const uint8_t* bytes, size_t length);
std::string JsonEscape(const std::string& s);

struct Counts {
    uint64_t records = 0, key = 0, p = 0, b = 0, audio = 0, text = 0, data = 0, invalid = 0;
    bool have_format = false;
    Magic format = Magic::Standard;
    bool have_time = false;
    uint32_t first_ts = 0, last_ts = 0;
    std::string first_date, last_date;
};

void Count(const WZ_FRAME_INFO& r, Counts& c);
// The summary lines (or one JSON object when json) of the counts. With json, extra is
// appended inside the object (",\"key\":value..." or empty).
void PrintSummary(const Counts& c, bool json, const std::string& extra = "");

}  // namespace wz::tool
