// wztool probe: lists the records the library's parser makes of a stream file.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <wzdecode/wzsp.h>

#include "arguments.h"
#include "commands.h"

namespace wz::tool {

const char* const kProbeHelp =
    "usage: wztool probe FILE [--json] [--chunk N]\n"
    "\n"
    "Feeds FILE to the stream parser in chunks of N bytes (default 65536, 1 to 1048576) and\n"
    "prints one line per record: index, kind, subtype, encoding, picture size, rate, date and\n"
    "time, payload length and whether it is valid; then a summary: the format, counts per kind,\n"
    "invalid records and the time span. Fields a record's frame does not carry are shown as '-';\n"
    "an invalid record shows none (a damaged header leaves them unset).\n"
    "\n"
    "  --json     one JSON object per line: one per record, then one with \"summary\": true\n"
    "  --chunk N  chunk size in bytes once a format is recognised; until then the file is fed\n"
    "             in batches of at least 4096 bytes, as the parser drops a chunk in which it\n"
    "             recognises no format\n"
    "\n"
    "Exit status: 0 when the file was read and a format recognised, 1 when the file cannot be\n"
    "opened or read or holds no recognisable stream, 2 for bad arguments.\n";

namespace {

constexpr long kDefaultChunk = 65536;
constexpr long kMaxChunk = 1 << 20;
constexpr size_t kRecognitionBatch = 4096;
constexpr size_t kRefusedTail = 64;  // more than a signature with its header

enum class Magic { Standard, Avs, New };

Magic MagicOf(const WZ_FRAME_INFO& r) {
    if (std::memcmp(r.frame_start, "WZAV", 4) == 0) return Magic::Standard;
    if (std::memcmp(r.frame_start, "AVE0", 4) == 0) return Magic::Avs;
    return Magic::New;
}

const char* FormatName(Magic m) {
    switch (m) {
    case Magic::Standard: return "standard (WZAV)";
    case Magic::Avs: return "AVS (AVE0)";
    case Magic::New: return "new (00 00 01 Fx)";
    }
    return "?";
}

const char* KindName(uint32_t type) {
    switch (type) {
    case WZ_FRAME_VIDEO: return "video";
    case WZ_FRAME_AUDIO: return "audio";
    case WZ_FRAME_DATA: return "data";
    default: return "other";
    }
}

// Data records: a parse sets the subtype only for text and kind-5 records and leaves an
// earlier record's value otherwise, so the standard formats' data kind byte (offset 5 of the
// frame) decides, and the new format's information frames have none.
enum class DataKind { Text, Kind5, Other };

DataKind DataKindOf(const WZ_FRAME_INFO& r) {
    if (MagicOf(r) == Magic::New) return DataKind::Other;
    if (r.frame_start[5] == 5) return DataKind::Kind5;
    const bool text_header = r.payload - r.frame_start >= 12 + 24 && std::memcmp(r.payload - 12, "TEXT", 4) == 0;
    if (r.frame_start[5] == 6 && r.frame_subtype == WZ_DATA_TEXT && text_header) return DataKind::Text;
    return DataKind::Other;
}

bool IsText(const WZ_FRAME_INFO& r) { return r.frame_type == WZ_FRAME_DATA && DataKindOf(r) == DataKind::Text; }

std::string SubtypeName(const WZ_FRAME_INFO& r) {
    if (r.frame_type == WZ_FRAME_VIDEO) {
        if (r.frame_subtype == WZ_VIDEO_KEY) return "key";
        if (r.frame_subtype == WZ_VIDEO_P) return "P";
        if (r.frame_subtype == WZ_VIDEO_B) return "B";
    }
    if (r.frame_type == WZ_FRAME_DATA) {
        switch (DataKindOf(r)) {
        case DataKind::Text: return "text";
        case DataKind::Kind5: return "kind5";
        case DataKind::Other: break;
        }
    }
    return "-";
}

std::string EncodingName(const WZ_FRAME_INFO& r) {
    if (r.frame_type == WZ_FRAME_VIDEO) {
        switch (r.encoding) {
        case WZ_VIDEO_H264: return "H.264";
        case WZ_VIDEO_MPEG4: return "MPEG-4";
        default: return "video" + std::to_string(r.encoding);
        }
    }
    if (r.frame_type == WZ_FRAME_AUDIO) {
        switch (r.encoding) {
        case 22: return "mu-law";
        case 14: return "A-law";
        case 12: return "PCM16";
        case 13: return "ADPCM";
        default: return "audio" + std::to_string(r.encoding);
        }
    }
    return "-";
}

// Which record fields the frame's layout actually set: new-format frames other than key
// frames carry no date.
bool HasDate(const WZ_FRAME_INFO& r) {
    return MagicOf(r) != Magic::New || (r.frame_type == WZ_FRAME_VIDEO && r.frame_subtype == WZ_VIDEO_KEY);
}
bool IsKey(const WZ_FRAME_INFO& r) { return r.frame_type == WZ_FRAME_VIDEO && r.frame_subtype == WZ_VIDEO_KEY; }

std::string DateText(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute, uint32_t second) {
    char text[64];
    std::snprintf(text, sizeof text, "%04" PRIu32 "-%02" PRIu32 "-%02" PRIu32 " %02" PRIu32 ":%02" PRIu32 ":%02" PRIu32,
                  year, month, day, hour, minute, second);
    return text;
}

std::string DateOf(const WZ_FRAME_INFO& r) { return DateText(r.year, r.month, r.day, r.hour, r.minute, r.second); }

// JSON string body: quotes, backslashes and every byte outside printable ASCII escaped.
std::string JsonEscape(const uint8_t* bytes, size_t length) {
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t c = bytes[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}
std::string JsonEscape(const std::string& s) {
    return JsonEscape(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

struct Counts {
    uint64_t records = 0, key = 0, p = 0, b = 0, audio = 0, text = 0, data = 0, invalid = 0;
    bool have_format = false;
    Magic format = Magic::Standard;
    bool have_time = false;
    uint32_t first_ts = 0, last_ts = 0;
    std::string first_date, last_date;
};

void Count(const WZ_FRAME_INFO& r, Counts& c) {
    ++c.records;
    if (r.payload_length == 0) {
        ++c.invalid;
        return;
    }
    if (!c.have_format) {
        c.have_format = true;
        c.format = MagicOf(r);
    }
    if (r.frame_type == WZ_FRAME_VIDEO) {
        if (r.frame_subtype == WZ_VIDEO_KEY) ++c.key;
        else if (r.frame_subtype == WZ_VIDEO_B) ++c.b;
        else ++c.p;
    } else if (r.frame_type == WZ_FRAME_AUDIO) {
        ++c.audio;
    } else if (IsText(r)) {
        ++c.text;
    } else {
        ++c.data;
    }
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

void PrintTextLine(uint64_t index, const WZ_FRAME_INFO& r) {
    if (r.payload_length == 0) {
        std::printf("%-7" PRIu64 " %-5s %-7s %-8s %-10s %-9s %-19s %8s  invalid\n", index, "-", "-", "-", "-", "-", "-",
                    "0");
        return;
    }
    std::string size = "-";
    std::string rate = "-";
    if (IsKey(r)) {
        size = std::to_string(r.width) + "x" + std::to_string(r.height);
        rate = std::to_string(r.frame_rate) + " fps";
    } else if (r.frame_type == WZ_FRAME_AUDIO) {
        rate = std::to_string(r.sample_rate) + " Hz";
    }
    const std::string date = HasDate(r) ? DateOf(r) : "-";
    std::printf("%-7" PRIu64 " %-5s %-7s %-8s %-10s %-9s %-19s %8" PRIu32 "  valid", index, KindName(r.frame_type),
                SubtypeName(r).c_str(), EncodingName(r).c_str(), size.c_str(), rate.c_str(), date.c_str(),
                r.payload_length);
    if (IsText(r)) {
        const size_t shown = std::min<size_t>(r.payload_length, 60);
        std::printf("  \"%s%s\"", JsonEscape(r.payload, shown).c_str(), shown < r.payload_length ? "..." : "");
    }
    std::printf("\n");
}

void PrintJsonLine(uint64_t index, const WZ_FRAME_INFO& r) {
    if (r.payload_length == 0) {
        std::printf("{\"record\":%" PRIu64 ",\"valid\":false,\"payload_length\":0}\n", index);
        return;
    }
    std::string json = "{\"record\":" + std::to_string(index) + ",\"valid\":true,\"kind\":\"" +
                       KindName(r.frame_type) + "\",\"subtype\":\"" + SubtypeName(r) + "\"";
    if (r.frame_type != WZ_FRAME_DATA)
        json += ",\"encoding\":" + std::to_string(r.encoding) + ",\"encoding_name\":\"" + EncodingName(r) + "\"";
    if (IsKey(r)) {
        json += ",\"width\":" + std::to_string(r.width) + ",\"height\":" + std::to_string(r.height) +
                ",\"frame_rate\":" + std::to_string(r.frame_rate) + ",\"interlace_mode\":" +
                std::to_string(r.interlace_mode);
        if (r.encoding == WZ_VIDEO_H264) json += ",\"h264_variant\":" + std::to_string(r.h264_variant);
    }
    if (r.frame_type == WZ_FRAME_AUDIO) {
        json += ",\"sample_rate\":" + std::to_string(r.sample_rate) + ",\"bits_per_sample\":" +
                std::to_string(r.bits_per_sample) + ",\"channels\":" + std::to_string(r.channels);
    }
    if (HasDate(r)) json += ",\"date\":\"" + DateOf(r) + "\",\"timestamp\":" + std::to_string(r.timestamp);
    json += ",\"frame_length\":" + std::to_string(r.frame_length) +
            ",\"payload_length\":" + std::to_string(r.payload_length);
    if (IsText(r)) json += ",\"text\":\"" + JsonEscape(r.payload, r.payload_length) + "\"";
    std::printf("%s}\n", json.c_str());
}

void PrintSummary(const Counts& c, bool json) {
    const char* format = c.have_format ? FormatName(c.format) : "recognised, no valid record";
    const uint32_t span = c.have_time ? c.last_ts - c.first_ts : 0;
    if (json) {
        std::string s = "{\"summary\":true,\"format\":\"" + JsonEscape(format) + "\",\"records\":" +
                        std::to_string(c.records) + ",\"video_key\":" + std::to_string(c.key) +
                        ",\"video_p\":" + std::to_string(c.p) + ",\"video_b\":" + std::to_string(c.b) +
                        ",\"audio\":" + std::to_string(c.audio) + ",\"text\":" + std::to_string(c.text) +
                        ",\"data\":" + std::to_string(c.data) + ",\"invalid\":" + std::to_string(c.invalid);
        if (c.have_time)
            s += ",\"first\":\"" + c.first_date + "\",\"last\":\"" + c.last_date +
                 "\",\"span_seconds\":" + std::to_string(span);
        std::printf("%s}\n", s.c_str());
        return;
    }
    std::printf("format: %s\n", format);
    std::printf("records: %" PRIu64 " (video key %" PRIu64 ", P %" PRIu64 ", B %" PRIu64 ", audio %" PRIu64
                ", text %" PRIu64 ", data %" PRIu64 ")\n",
                c.records, c.key, c.p, c.b, c.audio, c.text, c.data);
    std::printf("invalid records: %" PRIu64 "\n", c.invalid);
    if (c.have_time)
        std::printf("time span: %s .. %s (%" PRIu32 " s)\n", c.first_date.c_str(), c.last_date.c_str(), span);
    else
        std::printf("time span: none (no dated record)\n");
}

struct FileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
struct ParserFree {
    void operator()(void* h) const { WZSP_Free(h); }
};

}  // namespace

int RunProbe(const std::vector<std::string>& words) {
    constexpr const char* kName = "probe";
    Arguments args;
    std::string error;
    if (!args.Parse(words, {"--chunk"}, {"--json", "--help", "-h"}, &error)) return UsageError(kName, error);
    if (args.Has("--help") || args.Has("-h")) {
        std::fputs(kProbeHelp, stdout);
        return kExitOk;
    }
    if (args.positional().size() != 1) return UsageError(kName, "expects exactly one FILE");
    long chunk = kDefaultChunk;
    if (const auto value = args.Value("--chunk")) {
        const auto n = ParseNumber(*value, 1, kMaxChunk);
        if (!n) return UsageError(kName, "--chunk takes a number from 1 to " + std::to_string(kMaxChunk));
        chunk = *n;
    }
    const bool json = args.Has("--json");
    const std::string& path = args.positional()[0];

    std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "rb"));
    if (!file) return Failure(kName, "cannot open " + path + ": " + std::strerror(errno));
    std::unique_ptr<void, ParserFree> parser(WZSP_Init(nullptr, 0));
    if (!parser) return Failure(kName, "cannot create a parser");

    if (!json)
        std::printf("%-7s %-5s %-7s %-8s %-10s %-9s %-19s %8s  %s\n", "record", "kind", "subtype", "encoding", "size",
                    "rate", "date and time", "payload", "status");
    std::vector<uint8_t> buffer(static_cast<size_t>(chunk));
    Counts counts;
    bool recognised = false;
    auto offer = [&](uint8_t* data, size_t length) {
        if (WZSP_InputData(parser.get(), data, static_cast<uint32_t>(length)) != 0) return false;
        recognised = true;
        while (const WZ_FRAME_INFO* r = WZSP_GetNextFrame(parser.get())) {
            if (json) PrintJsonLine(counts.records, *r);
            else PrintTextLine(counts.records, *r);
            Count(*r, counts);
        }
        return true;
    };
    // The parser drops a chunk in which it recognises no format, and a signature counts only
    // with its header behind it in the same chunk. Until a format is recognised the file is
    // therefore offered in batches of at least kRecognitionBatch bytes, so that small chunks
    // find the stream, and the frames before its first signature, as big ones do.
    std::vector<uint8_t> pending;
    for (;;) {
        const size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
        if (got == 0) break;
        if (recognised) {
            offer(buffer.data(), got);
            continue;
        }
        pending.insert(pending.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
        if (pending.size() < kRecognitionBatch) continue;
        if (!offer(pending.data(), pending.size())) {
            // A refused batch was scanned to its end; only a signature cut off by its end
            // can still count, so its last bytes are enough to keep.
            pending.erase(pending.begin(), pending.end() - static_cast<std::ptrdiff_t>(kRefusedTail));
        } else {
            std::vector<uint8_t>().swap(pending);
        }
    }
    if (!recognised && !pending.empty() && !std::ferror(file.get())) offer(pending.data(), pending.size());
    if (std::ferror(file.get())) return Failure(kName, "cannot read " + path + ": " + std::strerror(errno));
    if (!recognised) return Failure(kName, "no recognisable stream format in " + path);
    PrintSummary(counts, json);
    return kExitOk;
}

}  // namespace wz::tool
