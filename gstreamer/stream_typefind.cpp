// By content: a frame header with a valid checksum (the standard and AVS formats) is strong
// evidence by itself and wins outright once a whole frame parses; the new format's start
// codes are weak evidence (elementary video and program streams have start codes too), so it
// is taken only when the library's parser cuts valid frames out of the data, and then above
// what the H.264 elementary-stream typefinder can claim for the pictures inside the frames.
#include "stream_typefind.h"

#include <algorithm>
#include <vector>

#include <wzdecode/wzsp.h>

#include "parsing/format_scan.h"

namespace wz::gst {
namespace {

constexpr guint kProbeBytes = 256 * 1024;  // read at most this much of the start
// A push-mode source may give no more than its first buffer: a frame header is enough.
constexpr guint kMinProbeBytes = 64;
constexpr int kNewFormatRecordsNeeded = 2;  // valid records, a video key frame among them
constexpr auto kShortStartProbability = static_cast<GstTypeFindProbability>(GST_TYPE_FIND_LIKELY + 10);

struct ParsedStart {
    int valid = 0;
    int keys = 0;
};

ParsedStart ParseStart(const guint8* data, guint size) {
    ParsedStart found;
    void* parser = WZSP_Init(nullptr, 0);
    if (parser == nullptr) return found;
    std::vector<uint8_t> copy(data, data + size);  // the parser may write to its input
    if (WZSP_InputData(parser, copy.data(), size) == 0) {
        while (const WZ_FRAME_INFO* r = WZSP_GetNextFrame(parser)) {
            if (r->payload_length == 0) continue;
            ++found.valid;
            if (r->frame_type == WZ_FRAME_VIDEO && r->frame_subtype == WZ_VIDEO_KEY) ++found.keys;
        }
    }
    WZSP_Free(parser);
    return found;
}

void FindType(GstTypeFind* tf, gpointer) {
    guint size = kProbeBytes;
    const guint64 length = gst_type_find_get_length(tf);
    if (length > 0 && length < size) size = static_cast<guint>(length);
    const guint8* data = gst_type_find_peek(tf, 0, size);
    while (data == nullptr && size > kMinProbeBytes) {
        size = std::max(size / 2, kMinProbeBytes);
        data = gst_type_find_peek(tf, 0, size);
    }
    if (data == nullptr) return;
    const parsing::FormatSignatures signs = parsing::ScanForSignatures(data, size);
    const bool checksummed = signs.standard || signs.avs;
    if (!checksummed && !signs.new_video && !signs.new_audio) return;
    const ParsedStart parsed = ParseStart(data, size);
    GstCaps* caps = gst_caps_new_simple(kStreamMediaType, "format", G_TYPE_STRING,
                                        signs.standard ? "standard" : signs.avs ? "avs" : "new", nullptr);
    if (checksummed) {
        gst_type_find_suggest(tf, parsed.valid > 0 ? GST_TYPE_FIND_MAXIMUM : GST_TYPE_FIND_NEARLY_CERTAIN, caps);
    } else if (parsed.valid >= kNewFormatRecordsNeeded && parsed.keys > 0) {
        gst_type_find_suggest(tf, GST_TYPE_FIND_NEARLY_CERTAIN, caps);
    } else if (signs.new_video && parsed.valid > 0) {
        // A start of the stream too short for a whole key frame: the key frame's header and a
        // whole frame before it. Start codes 00 00 01 Fx occur in neither H.264 (a forbidden
        // bit) nor MPEG-4 Part 2 elementary streams, so this still outranks their guesses.
        gst_type_find_suggest(tf, kShortStartProbability, caps);
    }
    gst_caps_unref(caps);
}

}  // namespace

gboolean RegisterTypeFinder(GstPlugin* plugin) {
    GstCaps* caps = gst_caps_new_empty_simple(kStreamMediaType);
    const gboolean ok = gst_type_find_register(plugin, "wzdecode-stream", GST_RANK_PRIMARY, FindType,
                                               "wzav,ave,wzs", caps, nullptr, nullptr);
    gst_caps_unref(caps);
    return ok;
}

}  // namespace wz::gst
