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

#include "commands.h"
#include "number_argument.h"
#include "parsing/frame_kind_name.h"
#include "progress.h"
#include "record_summary.h"
#include "stream_reader.h"
#include "stream_stats.h"
#include "timeline_span.h"
#include "time_argument.h"

namespace wz::tool {

namespace {

// Reads a stream file and prints what the parser finds in it, either record by record or as totals
// for the whole stream. Run checks the arguments and then takes one of two paths: with --stats it
// hands over to RunProbeStats, where VisitRecords feeds a StatsCollector; otherwise it opens the
// file itself and drives the WZSP parser block by block. In the listing a record is printed first
// and then added to Counts and TimelineSpan, and TakeSpan joins the two just before the summary.
const char* const kHelp =
    "usage: wztool probe FILE [--json] [--chunk N]\n"
    "       wztool probe FILE --stats [--json] [--progress | -q]\n"
    "\n"
    "Feeds FILE ('-': standard input) to the stream parser in chunks of N bytes (default\n"
    "65536, 1 to 1048576) and prints one line per record: index, kind, subtype, encoding,\n"
    "picture size, rate, date and time, payload length and whether it is valid; then a\n"
    "summary: the format, counts per kind, invalid records and the time span (the first\n"
    "picture's date to the last picture's plus one frame period, as the duration). Fields a\n"
    "record's frame does not carry are shown as '-'; an invalid record shows none (a damaged\n"
    "header leaves them unset).\n"
    "\n"
    "  --json     one JSON object per line: one per record, then one with \"summary\": true\n"
    "  --chunk N  chunk size in bytes once a format is recognised; until then the file is fed\n"
    "             in batches of at least 4096 bytes, as the parser drops a chunk in which it\n"
    "             recognises no format\n"
    "\n"
    "  --stats    instead of the listing, the figures of the whole stream: counts per kind,\n"
    "             the bit rate as the playback library measures it (the bits of the video's\n"
    "             key and P frames in each second of pictures, B frames left out; the mean\n"
    "             and the last of these seconds), sequence gaps and damaged frames with\n"
    "             their record index and byte offset in FILE, a last frame cut off by the\n"
    "             end of FILE, the time span, and the timeline:\n"
    "             pictures, key frames, the first and last picture's date and the duration\n"
    "             (pictures in display order at the frame rate, a recording pause kept; the\n"
    "             last picture counts whole)\n"
    "  --progress a progress bar on stderr also when it is no terminal (-q: none)\n"
    "\n"
    "Exit status: 0 when the file was read and a format recognised, 1 when the file cannot be\n"
    "opened or read or holds no recognisable stream, 2 for bad arguments.\n";

constexpr long kDefaultChunk = 65536;
// Also keeps the lengths given to WZSP_InputData far below the 32-bit limit of its cast: pending
// holds under 4096 bytes before a read adds at most 1048576.
constexpr long kMaxChunk = 1 << 20;
// A minimum, not a fixed size: the default chunk of 65536 passes it with one full read, while
// --chunk 1000 gathers five reads (5000 bytes) before the first offer.
constexpr size_t kRecognitionBatch = 4096;
// Has to stay below kRecognitionBatch: a refused batch holds at least that many bytes, so the
// erase in Run always finds a tail of this size to keep.
constexpr size_t kRefusedTail = 64;  // more than a signature with its header

// Prints one row of the table. The column widths are the same as in the heading that Run prints,
// so a width changed here must change there too. A payload length of 0 marks an invalid record,
// whose row is finished before the other fields are read.
void PrintTextLine(uint64_t index, const WZ_FRAME_INFO& r) {
    if (r.payload_length == 0) {
        std::printf("%-7" PRIu64 " %-5s %-7s %-8s %-10s %-9s %-19s %8s  invalid\n", index, "-", "-",
                    "-", "-", "-", "-", "0");
        return;
    }
    std::string size = "-";
    std::string rate = "-";
    // P and B frames keep '-' in both columns; an audio record puts its sample rate in the rate
    // column.
    if (IsKey(r)) {
        size = std::to_string(r.width) + "x" + std::to_string(r.height);
        rate = std::to_string(r.frame_rate) + " fps";
    } else if (r.frame_type == WZ_FRAME_AUDIO) {
        rate = std::to_string(r.sample_rate) + " Hz";
    }
    const std::string date = HasDate(r) ? DateOf(r) : "-";
    std::printf("%-7" PRIu64 " %-5s %-7s %-8s %-10s %-9s %-19s %8" PRIu32 "  valid", index,
                parsing::FrameKindName(r.frame_type), SubtypeName(r).c_str(),
                EncodingName(r).c_str(), size.c_str(), rate.c_str(), date.c_str(),
                r.payload_length);
    if (IsText(r)) {
        const size_t shown = std::min<size_t>(r.payload_length, 60);
        // JsonLine escapes line breaks and control characters, so the text cannot break the layout
        // of one line per record.
        std::string quoted = JsonLine(TextOf(r.payload, shown));
        // The quoted text ends in a quotation mark, so inserting at size() - 1 puts the dots
        // inside it: a text of 200 bytes shows its first 60, then the dots, then the closing
        // quote.
        if (shown < r.payload_length) quoted.insert(quoted.size() - 1, "...");
        std::printf("  %s", quoted.c_str());
    }
    std::printf("\n");
}

// Fields that the record does not carry are left out instead of being written as '-', so a reader
// has to test whether a key is present. The subtype is the exception: it is written for each valid
// record and may be '-', as for audio.
void PrintJsonLine(uint64_t index, const WZ_FRAME_INFO& r) {
    if (r.payload_length == 0) {
        const Json invalid = {{"record", index}, {"valid", false}, {"payload_length", 0}};
        std::printf("%s\n", JsonLine(invalid).c_str());
        return;
    }
    Json line = {{"record", index},
                 {"valid", true},
                 {"kind", parsing::FrameKindName(r.frame_type)},
                 {"subtype", SubtypeName(r)}};
    if (r.frame_type != WZ_FRAME_DATA) {
        line["encoding"] = r.encoding;
        line["encoding_name"] = EncodingName(r);
    }
    if (IsKey(r)) {
        line["width"] = r.width;
        line["height"] = r.height;
        line["frame_rate"] = r.frame_rate;
        line["interlace_mode"] = r.interlace_mode;
        if (r.encoding == WZ_VIDEO_H264) line["h264_variant"] = r.h264_variant;
    }
    if (r.frame_type == WZ_FRAME_AUDIO) {
        line["sample_rate"] = r.sample_rate;
        line["bits_per_sample"] = r.bits_per_sample;
        line["channels"] = r.channels;
    }
    if (HasDate(r)) {
        line["date"] = DateOf(r);
        line["timestamp"] = r.timestamp;
    }
    line["frame_length"] = r.frame_length;
    line["payload_length"] = r.payload_length;
    // The whole text goes out here, not just the first 60 bytes as in the table.
    if (IsText(r)) line["text"] = TextOf(r.payload, r.payload_length);
    std::printf("%s\n", JsonLine(line).c_str());
}

struct FileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
// Lets unique_ptr release the parser on each way out of Run, the early error returns included.
struct ParserFree {
    void operator()(void* h) const { WZSP_Free(h); }
};

// The exact flag says how to read the other two numbers: when true, offset is where the frame
// starts and next where the following one does; when false, they only bound the bytes in which the
// record lies. No spots give an empty array, not null.
Json SpotsJson(const std::vector<FileSpot>& spots) {
    Json out = Json::array();
    for (const FileSpot& s : spots)
        out.push_back(
            {{"record", s.record}, {"offset", s.offset}, {"exact", s.exact}, {"next", s.next}});
    return out;
}

// The count is printed even when it is 0, so the heading is there for a stream without such spots.
void PrintSpots(const char* what, const std::vector<FileSpot>& spots) {
    std::printf("%s: %zu\n", what, spots.size());
    for (const FileSpot& s : spots) {
        if (s.exact)
            std::printf("  record %" PRIu64 " at byte %" PRIu64 " (0x%" PRIx64
                        "), next frame at byte %" PRIu64 "\n",
                        s.record, s.offset, s.offset, s.next);
        else
            std::printf("  record %" PRIu64 " in bytes %" PRIu64 "..%" PRIu64
                        " (header unreadable)\n",
                        s.record, s.offset, s.next);
    }
}

// Gathers all figures first and prints them afterwards, so a read error or an unrecognised format
// leaves no partial figures on stdout.
int RunProbeStats(const std::string& path, bool json, Verbosity verbosity) {
    constexpr const char* kName = "probe";
    InputFile file;
    std::string error;
    if (!file.Open(path, &error)) return Fail(kName, error);
    StatsCollector collector;
    ProgressBar progress("probe", verbosity);
    InputTail tail;
    const bool recognised = VisitRecords(
        file,
        [&](const RecordVisit& v) {
            collector.Add(v);
            return true;
        },
        [&](uint64_t done, uint64_t total) { progress.Update(done, total); }, &tail);
    // The bar's line is ended before anything else is printed, so the next output does not run on
    // behind it. After a read error the bar stays at the last reported position instead of jumping
    // to 100 %.
    progress.Finish(recognised && file.read_error().empty());
    // Tested before the format: a read that fails early can also leave the stream unrecognised,
    // and then the read error is the message that explains it.
    if (!file.read_error().empty()) return Fail(kName, file.read_error());
    if (!recognised) return Fail(kName, "no recognisable stream format in " + file.name());
    collector.SetTail(tail);
    const StreamStats stats = collector.Finish(tail.total);
    // Summed in 64 bits because the 32-bit rates of a long recording add up beyond that range:
    // 2000 seconds at 4000000 bit/s make 8000000000.
    uint64_t sum = 0;
    for (uint32_t b : stats.bit_rates) sum += b;
    // Rounded down: rates of 1000, 2000 and 2000 give 5000 / 3 = 1666. Without a single measured
    // second both figures are 0, which also avoids a division by zero; in the JSON,
    // bit_rate_windows tells that case from a real rate.
    const uint64_t mean = stats.bit_rates.empty() ? 0 : sum / stats.bit_rates.size();
    const uint32_t last = stats.bit_rates.empty() ? 0 : stats.bit_rates.back();
    if (json) {
        Json summary = SummaryJson(stats.counts);
        summary["bit_rate_windows"] = stats.bit_rates.size();
        summary["bit_rate_mean"] = mean;
        summary["bit_rate_last"] = last;
        summary["sequence_gaps"] = SpotsJson(stats.gaps);
        summary["damaged"] = SpotsJson(stats.damaged);
        // An array of one spot or none, so it can be read the same way as the two lists before it.
        summary["cut"] = stats.cut ? SpotsJson({*stats.cut}) : Json::array();
        summary["file_bytes"] = tail.total;
        summary["pictures"] = stats.pictures;
        summary["key_frames"] = stats.key_frames;
        summary["duration_ms"] = stats.duration_us / 1000;
        // Without a picture there is no date to give, so both keys are left out, while duration_ms
        // is written either way.
        if (stats.pictures > 0) {
            summary["first_date"] = FormatDateMs(stats.first_date_us / 1000);
            summary["last_date"] = FormatDateMs(stats.last_date_us / 1000);
        }
        std::printf("%s\n", JsonLine(summary).c_str());
        return kExitOk;
    }
    PrintSummary(stats.counts);
    if (stats.pictures > 0)
        std::printf("timeline: %" PRIu64 " pictures, %" PRIu64 " key frames, %s .. %s, duration %s\n",
                    stats.pictures, stats.key_frames,
                    FormatDateMs(stats.first_date_us / 1000).c_str(),
                    FormatDateMs(stats.last_date_us / 1000).c_str(),
                    FormatTimeMs(static_cast<uint64_t>(stats.duration_us / 1000)).c_str());
    else
        std::printf("timeline: no pictures\n");
    if (stats.bit_rates.empty())
        std::printf("bit rate: none (less than one second of key and P frames)\n");
    else
        std::printf("bit rate: mean %" PRIu64 " bit/s, last %" PRIu32
                    " bit/s (of the video's key and P frames, measured over %zu stretches of"
                    " one second of pictures each)\n",
                    mean, last, stats.bit_rates.size());
    PrintSpots("sequence gaps", stats.gaps);
    PrintSpots("damaged frames", stats.damaged);
    // For this spot next minus offset is the part of the frame that is present: offset 5000 and
    // next 5120 print 120 bytes.
    if (stats.cut)
        std::printf("cut frame: the last frame, at byte %" PRIu64 ", is cut off by the end of the"
                    " input after %" PRIu64 " bytes\n",
                    stats.cut->offset, stats.cut->next - stats.cut->offset);
    else
        std::printf("cut frame: none\n");
    return kExitOk;
}

// Declare hands the addresses of these members to the command line, so the object must stay in
// place until parsing is done. The chunk size is kept as optional text, which lets Run tell an
// absent option from a bad number.
struct Options {
    std::vector<std::string> files;
    bool json = false, stats = false;
    std::optional<std::string> chunk;
    VerbosityFlags verbosity;
    void Declare(CommandLine& line) {
        line.Words(&files);
        line.Flag("--json", &json);
        line.Flag("--stats", &stats);
        line.Value("--chunk", &chunk);
        verbosity.Declare(line);
    }
};

// Settles all arguments before the file is opened. Wrong arguments end in FailUsage, trouble with
// the file, the parser or the format in Fail.
int Run(const Options& o) {
    constexpr const char* kName = "probe";
    if (o.files.size() != 1) return FailUsage(kName, "expects exactly one FILE");
    if (o.stats) {
        // Refused rather than ignored, since RunProbeStats takes no chunk size.
        if (o.chunk) return FailUsage(kName, "--chunk does not go with --stats");
        return RunProbeStats(o.files[0], o.json, o.verbosity.level());
    }
    long chunk = kDefaultChunk;
    if (o.chunk) {
        const auto n = ParseNumber(*o.chunk, 1, kMaxChunk);
        if (!n)
            return FailUsage(kName,
                             "--chunk takes a number from 1 to " + std::to_string(kMaxChunk));
        chunk = *n;
    }
    const bool json = o.json;
    const std::string& path = o.files[0];

    const bool from_stdin = path == "-";
    const std::string name = from_stdin ? "standard input" : path;
    // Owns only a file opened here. For '-' it stays null, and unique_ptr does not call its
    // deleter on null, so stdin is used through the plain pointer below and not closed.
    std::unique_ptr<std::FILE, FileClose> opened(from_stdin ? nullptr
                                                            : std::fopen(path.c_str(), "rb"));
    std::FILE* const file = from_stdin ? stdin : opened.get();
    if (!file) return Fail(kName, "cannot open " + path + ": " + std::strerror(errno));
    std::unique_ptr<void, ParserFree> parser(WZSP_Init(nullptr, 0));
    if (!parser) return Fail(kName, "cannot create a parser");

    std::vector<uint8_t> buffer(static_cast<size_t>(chunk));
    Counts counts;
    TimelineSpan span;
    bool recognised = false;
    // Gives one block to the parser and then takes out the records that are ready. A non-zero
    // result means the block was refused: nothing is printed, recognised keeps its value, and the
    // caller decides which bytes to offer again.
    auto offer = [&](uint8_t* data, size_t length) {
        if (WZSP_InputData(parser.get(), data, static_cast<uint32_t>(length)) != 0) return false;
        // The table's header only once there is a stream to list: an unreadable or
        // unrecognised file gets its message alone.
        if (!recognised && !json)
            std::printf("%-7s %-5s %-7s %-8s %-10s %-9s %-19s %8s  %s\n", "record", "kind",
                        "subtype", "encoding", "size", "rate", "date and time", "payload",
                        "status");
        // Set after the heading test, so the heading appears once, even when the first accepted
        // block does not complete a record.
        recognised = true;
        while (const WZ_FRAME_INFO* r = WZSP_GetNextFrame(parser.get())) {
            // The number of records counted so far is the index of this one, so printing has to
            // come before Count, which raises it; the first record is number 0.
            if (json)
                PrintJsonLine(counts.records, *r);
            else
                PrintTextLine(counts.records, *r);
            Count(*r, counts);
            span.Add(*r);
        }
        return true;
    };
    // The parser drops a chunk in which it recognises no format, and a signature counts only
    // with its header behind it in the same chunk. Until a format is recognised the file is
    // therefore offered in batches of at least kRecognitionBatch bytes, so that small chunks
    // find the stream, and the frames before its first signature, as big ones do.
    std::vector<uint8_t> pending;
    // Runs in two phases: reads collect in pending until a block is accepted, and from then on
    // each read goes straight to the parser.
    for (;;) {
        const size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
        // fread returns 0 at the end of the input and on an error alike; ferror tells them apart
        // after the loop. A read shorter than the buffer does not end it.
        if (got == 0) break;
        if (recognised) {
            offer(buffer.data(), got);
            continue;
        }
        pending.insert(pending.end(), buffer.begin(),
                       buffer.begin() + static_cast<std::ptrdiff_t>(got));
        // The kept tail counts as well: after a refusal 64 bytes are left, so 4032 new ones
        // complete the next batch.
        if (pending.size() < kRecognitionBatch) continue;
        if (!offer(pending.data(), pending.size())) {
            // A refused batch was scanned to its end; only a signature cut off by its end
            // can still count, so its last bytes are enough to keep.
            pending.erase(pending.begin(),
                          pending.end() - static_cast<std::ptrdiff_t>(kRefusedTail));
        } else {
            // Swapping with an empty vector gives the memory back, which clear() need not do;
            // pending is not used again once the format is known.
            std::vector<uint8_t>().swap(pending);
        }
    }
    // An input shorter than kRecognitionBatch never fills a batch, so its bytes get their only
    // offer here, as does a rest left after the last refusal. After a read error this is skipped,
    // so that no rows appear before the message.
    if (!recognised && !pending.empty() && !std::ferror(file))
        offer(pending.data(), pending.size());
    if (std::ferror(file)) return Fail(kName, "cannot read " + name + ": " + std::strerror(errno));
    if (!recognised) return Fail(kName, "no recognisable stream format in " + name);
    // Finish comes first because TakeSpan copies the span's results into counts, from where both
    // forms of the summary read them.
    span.Finish();
    TakeSpan(span, counts);
    if (json)
        std::printf("%s\n", JsonLine(SummaryJson(counts)).c_str());
    else
        PrintSummary(counts);
    return kExitOk;
}

}  // namespace

// ParseAndRun is given Options and Run, so the arguments are already sorted into an Options when
// Run starts.
const Command kProbeCommand{
    "probe",
    "  probe FILE [--json] [--chunk N]\n"
    "      list the records the parser finds in a stream\n"
    "  probe FILE --stats [--json]\n"
    "      counts, bit rate, gaps, damage, the timeline's span\n",
    kHelp, ParseAndRun<Options, Run>};

}  // namespace wz::tool
