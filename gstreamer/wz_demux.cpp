// wzdemux: parser records to GStreamer buffers, times from the library's timeline, seeking
// by its key-frame index.
#include "wz_demux.h"

#include <gst/base/gstflowcombiner.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <cstring>
#include <vector>

#include <wzdecode/wzindex.h>
#include <wzdecode/wzsp.h>

#include "decoders/audio_decoder.h"
#include "picture_timer.h"
#include "sound_clock.h"
#include "stream_caps.h"

GST_DEBUG_CATEGORY_STATIC(wz_demux_debug);
#define GST_CAT_DEFAULT wz_demux_debug

namespace {

using wz::gst::PictureTimer;
using wz::gst::SoundClock;
using wz::gst::SoundFormat;
using wz::gst::SoundOutput;
using wz::gst::TimedPicture;
using wz::gst::VideoFormat;

constexpr guint kPullChunk = 256 * 1024;        // bytes read at a time in pull mode
constexpr guint kIndexChunk = 1024 * 1024;      // bytes read at a time by the index scan
constexpr guint64 kMaxUnrecognised = 8u << 20;  // bytes without a format before giving up
constexpr guint64 kMaxKeyFrameRead = 16u << 20; // a key frame read alone (trick modes)
constexpr int64_t kNs = 1000;                   // nanoseconds per microsecond
constexpr uint32_t kKeysBeforeNoMorePads = 2;   // key frames after which every kind has shown
constexpr guint64 kReorderLatencyFrames = 3;    // pictures held for display order (latency)
// A text record stands until the next one in a steady stream (they come once a second).
constexpr GstClockTime kTextDuration = GST_SECOND;

enum Kind { kVideo = 0, kAudio = 1, kText = 2, kKinds = 3 };

struct Output {
    GstPad* pad = nullptr;
    bool need_segment = true;
    bool discont = true;
    bool need_tags = false;
};

GstClockTime Ns(int64_t us) { return us < 0 ? 0 : static_cast<GstClockTime>(us) * kNs; }
int64_t Us(GstClockTime ns) { return static_cast<int64_t>(ns / kNs); }

}  // namespace

struct _WzDemux {
    GstElement parent;
    GstPad* sinkpad;
    struct WzDemuxState* state;
};

// Everything the streaming thread owns. Seeks change it with the sink pad's stream lock
// held, which the streaming thread holds while it works.
struct WzDemuxState {
    WzDemux* self = nullptr;
    void* parser = nullptr;
    std::vector<uint8_t> chunk;  // writable copy of the input (the parser may write to it)
    std::array<Output, kKinds> out;
    GstFlowCombiner* flows = nullptr;
    PictureTimer timer;
    SoundClock sound_clock;
    wz::decoders::PcmAudioDecoder sound_decoder;
    std::vector<uint8_t> pcm = std::vector<uint8_t>(wz::decoders::kAudioOutputCapacity);
    VideoFormat video_format;
    SoundFormat sound_format;
    GstSegment segment;
    guint32 seqnum = 0;  // of the seek the segment came from (0: none)
    std::atomic<guint32> last_seek_seqnum{GST_SEQNUM_INVALID};  // the latest seek event taken
    GstCaps* date_caps = nullptr;

    // Where the input is.
    bool pull = false;
    guint64 offset = 0;       // pull: next byte to read
    guint64 unrecognised = 0; // bytes fed while no format was recognised
    // Pull mode: the index of the whole input, built at start.
    // Published once whole: queries read them from other threads.
    std::atomic<void*> index{nullptr};
    bool index_built = false;
    std::atomic<int64_t> duration_us{-1};

    // Since the last start or seek.
    bool seen_key = false;
    int64_t start_time_us = 0;  // time of the key frame the input restarted at
    bool segment_stop_reached = false;
    // Trick modes: key frames only, from slot trick_slot on, stepping trick_step.
    bool key_units_only = false;
    int32_t trick_slot = 0;
    int32_t trick_step = 1;

    uint32_t keys_seen = 0;
    bool no_more_pads = false;
    bool tags_sent = false;
    GstTagList* tags = nullptr;
    guint64 damaged = 0;
    // Pull mode: where the first segment starts (as an accurate seek there would), in TIME
    // or as a wall-clock date; -1 for the start.
    gint64 start_time = -1;
    gint64 start_date = -1;
    guint group_id = 0;
    bool eos_sent = false;

    // Push mode from a live source: the segment's base puts the first picture at the running
    // time it arrived at (a live stream is shown as it comes, not from the pipeline's start).
    int live = -1;  // unknown until the first buffer, then 0 or 1
    bool live_base_set = false;

    // Push mode: the key-frame index of what has arrived, fed while the input comes from its
    // first byte on without a gap (a seek upstream ends that). The streaming thread feeds it
    // and reads it; a seek reads it from another thread: both under push_lock.
    std::mutex push_lock;
    void* push_index = nullptr;
    guint64 push_indexed = 0;  // bytes fed to it
    guint64 push_at = 0;       // input offset of the next byte to arrive
    // A seek sent upstream in bytes, taken when its flush ends (under push_lock).
    bool push_seek_pending = false;
    int32_t push_seek_slot = 0;
    GstSegment push_seek_segment{};
    guint32 push_seek_seqnum = 0;

    void Init(WzDemux* owner) {
        self = owner;
        parser = WZSP_Init(nullptr, 0);
        flows = gst_flow_combiner_new();
        gst_segment_init(&segment, GST_FORMAT_TIME);
        date_caps = gst_caps_new_empty_simple("timestamp/x-unix");
        group_id = gst_util_group_id_next();
    }
    void Destroy() {
        if (parser) WZSP_Free(parser);
        if (index) WZIX_Free(index);
        gst_flow_combiner_free(flows);
        gst_caps_unref(date_caps);
        if (tags) gst_tag_list_unref(tags);
        if (push_index) WZIX_Free(push_index);
    }
};

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("application/x-wz-stream"));
static GstStaticPadTemplate video_template = GST_STATIC_PAD_TEMPLATE(
    "video_%u", GST_PAD_SRC, GST_PAD_SOMETIMES,
    GST_STATIC_CAPS("video/x-h264, stream-format = (string) byte-stream, alignment = (string) au; "
                    "video/mpeg, mpegversion = (int) 4, systemstream = (boolean) false"));
static GstStaticPadTemplate audio_template = GST_STATIC_PAD_TEMPLATE(
    "audio_%u", GST_PAD_SRC, GST_PAD_SOMETIMES,
    GST_STATIC_CAPS("audio/x-mulaw; audio/x-alaw; "
                    "audio/x-raw, format = (string) { S16LE, U8 }, layout = (string) interleaved"));
static GstStaticPadTemplate text_template = GST_STATIC_PAD_TEMPLATE(
    "text_%u", GST_PAD_SRC, GST_PAD_SOMETIMES, GST_STATIC_CAPS("text/x-raw, format = (string) utf8"));

enum { PROP_0, PROP_DAMAGED_RECORDS, PROP_START_TIME, PROP_START_DATE };

G_DEFINE_TYPE(WzDemux, wz_demux, GST_TYPE_ELEMENT)

GstFormat wz_demux_date_format(void) {
    static GstFormat format = GST_FORMAT_UNDEFINED;
    static gsize once = 0;
    if (g_once_init_enter(&once)) {
        format = gst_format_register("wzdate",
                                     "Wall-clock date in nanoseconds since 1970 (recording's local time)");
        g_once_init_leave(&once, 1);
    }
    return format;
}

// ---- Output pads --------------------------------------------------------------------------

static const char* KindName(int kind) {
    return kind == kVideo ? "video" : kind == kAudio ? "audio" : "text";
}

static GstPadTemplate* KindTemplate(WzDemux* self, int kind) {
    const char* name = kind == kVideo ? "video_%u" : kind == kAudio ? "audio_%u" : "text_%u";
    return gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(self), name);
}

static gboolean wz_demux_src_event(GstPad* pad, GstObject* parent, GstEvent* event);
static gboolean wz_demux_src_query(GstPad* pad, GstObject* parent, GstQuery* query);

// Makes the pad of a kind on its first record, with its caps, or sends new caps when they
// changed. The caller has sent every buffer of the old caps.
static void EnsurePad(WzDemuxState& s, int kind, GstCaps* caps /* taken */) {
    Output& o = s.out[static_cast<size_t>(kind)];
    if (o.pad == nullptr) {
        gchar* name = g_strdup_printf("%s_0", KindName(kind));
        o.pad = gst_pad_new_from_template(KindTemplate(s.self, kind), name);
        g_free(name);
        gst_pad_set_event_function(o.pad, wz_demux_src_event);
        gst_pad_set_query_function(o.pad, wz_demux_src_query);
        gst_pad_use_fixed_caps(o.pad);
        gst_pad_set_active(o.pad, TRUE);
        gchar* stream_id = gst_pad_create_stream_id(o.pad, GST_ELEMENT(s.self), KindName(kind));
        GstEvent* start = gst_event_new_stream_start(stream_id);
        g_free(stream_id);
        gst_event_set_group_id(start, s.group_id);
        gst_pad_push_event(o.pad, start);
        gst_pad_set_caps(o.pad, caps);
        o.need_segment = true;
        o.discont = true;
        o.need_tags = s.tags != nullptr;
        gst_flow_combiner_add_pad(s.flows, o.pad);
        gst_element_add_pad(GST_ELEMENT(s.self), o.pad);
        GST_INFO_OBJECT(s.self, "new pad %s with caps %" GST_PTR_FORMAT, GST_PAD_NAME(o.pad), caps);
    } else {
        GstCaps* current = gst_pad_get_current_caps(o.pad);
        if (current == nullptr || !gst_caps_is_equal(current, caps)) gst_pad_set_caps(o.pad, caps);
        if (current) gst_caps_unref(current);
    }
    gst_caps_unref(caps);
}

static void SignalNoMorePads(WzDemuxState& s) {
    if (s.no_more_pads) return;
    s.no_more_pads = true;
    gst_element_no_more_pads(GST_ELEMENT(s.self));
}

static GstFlowReturn Push(WzDemuxState& s, int kind, GstBuffer* buffer) {
    Output& o = s.out[static_cast<size_t>(kind)];
    if (s.live == 1 && !s.live_base_set && GST_BUFFER_PTS_IS_VALID(buffer)) {
        s.live_base_set = true;
        const GstClockTime now = gst_element_get_current_running_time(GST_ELEMENT(s.self));
        if (GST_CLOCK_TIME_IS_VALID(now)) {
            const GstClockTime first = GST_BUFFER_PTS(buffer);
            s.segment.base = now > first ? now - first : 0;
            for (Output& other : s.out) other.need_segment = true;
        }
    }
    if (o.need_segment) {
        GstEvent* e = gst_event_new_segment(&s.segment);
        if (s.seqnum) gst_event_set_seqnum(e, s.seqnum);
        gst_pad_push_event(o.pad, e);
        o.need_segment = false;
    }
    if (o.need_tags && s.tags) {
        gst_pad_push_event(o.pad, gst_event_new_tag(gst_tag_list_ref(s.tags)));
        o.need_tags = false;
    }
    if (o.discont) {
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
        o.discont = false;
    }
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    if (GST_CLOCK_TIME_IS_VALID(pts) && s.segment.rate > 0 && pts > s.segment.position)
        s.segment.position = pts;
    const GstFlowReturn ret = gst_pad_push(o.pad, buffer);
    return gst_flow_combiner_update_pad_flow(s.flows, o.pad, ret);
}

static void PushEventToAll(WzDemuxState& s, GstEvent* event) {
    for (Output& o : s.out)
        if (o.pad) gst_pad_push_event(o.pad, gst_event_ref(event));
    gst_event_unref(event);
}

// ---- Records to buffers ---------------------------------------------------------------------

// The stream's tags: the first key frame's date, the container and the video codec.
static void MakeTags(WzDemuxState& s, const WZ_FRAME_INFO& key) {
    if (s.tags_sent) return;
    s.tags_sent = true;
    s.tags = gst_tag_list_new_empty();
    GstDateTime* date = gst_date_time_new_from_unix_epoch_utc(static_cast<gint64>(key.timestamp));
    if (date) {
        gst_tag_list_add(s.tags, GST_TAG_MERGE_REPLACE, GST_TAG_DATE_TIME, date, nullptr);
        gst_date_time_unref(date);
    }
    gst_tag_list_add(s.tags, GST_TAG_MERGE_REPLACE, GST_TAG_CONTAINER_FORMAT, "wzdecode recording",
                     GST_TAG_VIDEO_CODEC, key.encoding == WZ_VIDEO_H264 ? "H.264" : "MPEG-4 video", nullptr);
    gst_tag_list_set_scope(s.tags, GST_TAG_SCOPE_GLOBAL);
    for (Output& o : s.out)
        if (o.pad) o.need_tags = true;
}

static GstFlowReturn SendPictures(WzDemuxState& s) {
    GstFlowReturn ret = GST_FLOW_OK;
    TimedPicture p;
    while (s.timer.Next(&p)) {
        GstBuffer* b = p.buffer;
        if (s.segment_stop_reached || s.out[kVideo].pad == nullptr) {
            gst_buffer_unref(b);
            continue;
        }
        GST_BUFFER_PTS(b) = Ns(p.pts_us);
        GST_BUFFER_DTS(b) = Ns(p.dts_us);
        GST_BUFFER_DURATION(b) = Ns(p.duration_us);
        if (!p.key) GST_BUFFER_FLAG_SET(b, GST_BUFFER_FLAG_DELTA_UNIT);
        if (p.date_us >= 0)
            gst_buffer_add_reference_timestamp_meta(b, s.date_caps, Ns(p.date_us), GST_CLOCK_TIME_NONE);
        // Pictures decoded after the one at the segment's end are still needed to show the
        // ones before it: the stop is reached once a picture starts at or after it in
        // decode order (by its decoding time).
        if (s.segment.rate > 0 && GST_CLOCK_TIME_IS_VALID(s.segment.stop) &&
            Ns(p.dts_us) >= s.segment.stop) {
            s.segment_stop_reached = true;
            gst_buffer_unref(b);
            continue;
        }
        ret = Push(s, kVideo, b);
        if (ret != GST_FLOW_OK) break;
    }
    return ret;
}

static GstFlowReturn HandleVideo(WzDemuxState& s, const WZ_FRAME_INFO& r) {
    if (!wz::gst::IsPlayableVideo(r.encoding)) return GST_FLOW_OK;
    const bool key = r.frame_subtype == WZ_VIDEO_KEY;
    GST_LOG_OBJECT(s.self, "video record: key %d, encoding %u, %u bytes", key, r.encoding, r.payload_length);
    if (!key && !s.seen_key) return GST_FLOW_OK;  // nothing to decode it from
    GstFlowReturn ret = GST_FLOW_OK;
    if (key) {
        s.seen_key = true;
        const VideoFormat format = wz::gst::VideoFormatOf(r);
        if (!(format == s.video_format) || s.out[kVideo].pad == nullptr) {
            // Every picture of the old format goes out under the old caps.
            s.timer.Finish();
            ret = SendPictures(s);
            s.video_format = format;
            EnsurePad(s, kVideo, wz::gst::VideoCaps(format));
        }
        MakeTags(s, r);
        if (++s.keys_seen > kKeysBeforeNoMorePads) SignalNoMorePads(s);
    }
    s.timer.Add(r, gst_buffer_new_memdup(r.payload, r.payload_length));
    const GstFlowReturn sent = SendPictures(s);
    return ret != GST_FLOW_OK ? ret : sent;
}

// The time the other kinds go by: the latest picture's, or the key frame the input started at.
static int64_t PictureTime(const WzDemuxState& s) {
    return std::max(s.timer.latest_us(), s.start_time_us);
}

static GstFlowReturn HandleSound(WzDemuxState& s, const WZ_FRAME_INFO& r) {
    if (!s.seen_key) return GST_FLOW_OK;  // no time to put it at yet
    const SoundFormat format = wz::gst::SoundFormatOf(r);
    if (format.output == SoundOutput::None) return GST_FLOW_OK;
    GstBuffer* b = nullptr;
    if (format.output == SoundOutput::MuLaw || format.output == SoundOutput::ALaw) {
        b = gst_buffer_new_memdup(r.payload, r.payload_length);
    } else {
        wz::decoders::AudioRequest request;
        request.payload = {r.payload, r.payload_length};
        request.encoding = static_cast<int32_t>(r.encoding);
        request.pcm = s.pcm.data();
        request.pcm_capacity = static_cast<uint32_t>(s.pcm.size());
        const wz::decoders::AudioResult result = s.sound_decoder.Decode(request);
        if (result.outcome != wz::decoders::DecodeOutcome::Produced || result.pcm_bytes == 0)
            return GST_FLOW_OK;
        b = gst_buffer_new_memdup(s.pcm.data(), result.pcm_bytes);
    }
    const uint32_t frame_bytes = format.bytes_per_frame();
    const guint64 samples = gst_buffer_get_size(b) / frame_bytes;
    if (samples == 0) {
        gst_buffer_unref(b);
        return GST_FLOW_OK;
    }
    if (!(format == s.sound_format) || s.out[kAudio].pad == nullptr) {
        s.sound_format = format;
        EnsurePad(s, kAudio, wz::gst::SoundCaps(format));
    }
    bool restarted = false;
    const int64_t at = s.sound_clock.Block(PictureTime(s), samples, format.rate, &restarted);
    if (restarted) s.out[kAudio].discont = true;
    GST_BUFFER_PTS(b) = Ns(at);
    GST_BUFFER_DURATION(b) = gst_util_uint64_scale(samples, GST_SECOND, format.rate);
    if (s.segment.rate > 0 && GST_CLOCK_TIME_IS_VALID(s.segment.stop) && GST_BUFFER_PTS(b) >= s.segment.stop) {
        gst_buffer_unref(b);
        return GST_FLOW_OK;
    }
    return Push(s, kAudio, b);
}

static GstFlowReturn HandleText(WzDemuxState& s, const WZ_FRAME_INFO& r) {
    // Text records exist in the two standard formats; the new format's information frames
    // carry no kind (their subtype is left as an earlier record's) and are not text.
    const bool new_format = r.frame_start && r.frame_start[0] == 0 && r.frame_start[1] == 0 && r.frame_start[2] == 1;
    if (r.frame_subtype != WZ_DATA_TEXT || new_format) return GST_FLOW_OK;
    gsize length = r.payload_length;
    const char* text = reinterpret_cast<const char*>(r.payload);
    while (length > 0 && text[length - 1] == '\0') --length;
    if (length == 0) return GST_FLOW_OK;
    gchar* valid = g_utf8_make_valid(text, static_cast<gssize>(length));
    const gsize valid_length = strlen(valid);
    GstBuffer* b = gst_buffer_new_wrapped(valid, valid_length);
    if (s.out[kText].pad == nullptr)
        EnsurePad(s, kText, gst_caps_new_simple("text/x-raw", "format", G_TYPE_STRING, "utf8", nullptr));
    GST_BUFFER_PTS(b) = Ns(PictureTime(s));
    GST_BUFFER_DURATION(b) = kTextDuration;
    return Push(s, kText, b);
}

static GstFlowReturn HandleRecord(WzDemuxState& s, const WZ_FRAME_INFO& r) {
    if (r.payload_length == 0) {
        // Damaged: dropped and counted; what follows does not continue what went before.
        ++s.damaged;
        GST_DEBUG_OBJECT(s.self, "damaged record (%" G_GUINT64_FORMAT " so far)", s.damaged);
        // MPEG-4 Part 2 decoders put a B-VOP before the last reference they hold: frames
        // whose reference was lost would come out in the wrong places, so MPEG-4 pictures
        // wait for the next key frame. H.264 decoders place every picture by the order
        // count it carries (concealing what the lost frames held), and keep what they hold
        // across an open group's key frame, which no demuxer can make them let go: H.264
        // frames go on.
        if (s.seen_key && s.video_format.encoding == WZ_VIDEO_MPEG4) s.timer.Damaged();
        for (Output& o : s.out) o.discont = true;
        return GST_FLOW_OK;
    }
    switch (r.frame_type) {
        case WZ_FRAME_VIDEO: return HandleVideo(s, r);
        case WZ_FRAME_AUDIO: return HandleSound(s, r);
        case WZ_FRAME_DATA: return HandleText(s, r);
        default: return GST_FLOW_OK;
    }
}

// Pads come as their kinds first appear: until every kind has shown, a pad nobody linked yet
// (the text pad made by a record before the first picture) stops nothing.
static GstFlowReturn Settled(const WzDemuxState& s, GstFlowReturn ret) {
    return ret == GST_FLOW_NOT_LINKED && !s.no_more_pads ? GST_FLOW_OK : ret;
}

// Feeds one chunk (copied: the parser may write into its input) and sends what it gives.
static GstFlowReturn Feed(WzDemuxState& s, const uint8_t* data, gsize size) {
    GstFlowReturn ret = GST_FLOW_OK;
    while (size > 0) {
        const uint32_t n = static_cast<uint32_t>(std::min<gsize>(size, kIndexChunk));
        s.chunk.assign(data, data + n);
        data += n;
        size -= n;
        if (WZSP_InputData(s.parser, s.chunk.data(), n) != 0) {
            s.unrecognised += n;
            if (s.unrecognised > kMaxUnrecognised) {
                GST_ELEMENT_ERROR(s.self, STREAM, WRONG_TYPE, ("No recording found in the input."),
                                  ("%" G_GUINT64_FORMAT " bytes without a frame of any known format",
                                   s.unrecognised));
                return GST_FLOW_ERROR;
            }
            continue;
        }
        while (const WZ_FRAME_INFO* r = WZSP_GetNextFrame(s.parser)) {
            ret = Settled(s, HandleRecord(s, *r));
            if (ret != GST_FLOW_OK) return ret;  // the rest of the chunk is not wanted
        }
    }
    return ret;
}

// The input starts again at a key frame (a start or a seek): fresh parser state and times.
static void RestartAt(WzDemuxState& s, int32_t slot, const void* index) {
    WZSP_Reset(s.parser, 1);
    s.timer.Restart(index, slot);
    s.sound_clock.Reset();
    s.seen_key = false;
    s.segment_stop_reached = false;
    s.eos_sent = false;
    s.start_time_us = 0;
    s.offset = 0;
    if (index && slot >= 0) {
        WZIX_KEY_FRAME k;
        if (WZIX_Get(index, static_cast<uint32_t>(slot), &k) == 0) {
            s.offset = k.offset;
            s.start_time_us = k.time_us;
        }
    }
    for (Output& o : s.out) {
        o.discont = true;
        o.need_segment = true;
    }
    gst_flow_combiner_reset(s.flows);
}

static void RestartAt(WzDemuxState& s, int32_t slot) { RestartAt(s, slot, s.index); }

// End of the input or of the segment: the last pictures, then EOS or SEGMENT_DONE.
static void EndOfInput(WzDemuxState& s) {
    if (s.eos_sent) return;
    s.timer.Finish();
    SendPictures(s);
    s.eos_sent = true;
    bool any = false;
    for (const Output& o : s.out) any = any || o.pad != nullptr;
    if (!any) {
        GST_ELEMENT_ERROR(s.self, STREAM, DEMUX, ("The recording holds no playable picture."),
                          ("%" G_GUINT64_FORMAT " damaged records", s.damaged));
        return;
    }
    SignalNoMorePads(s);
    if (s.segment.flags & GST_SEGMENT_FLAG_SEGMENT) {
        const gint64 at = s.segment.rate > 0
                              ? (GST_CLOCK_TIME_IS_VALID(s.segment.stop) ? s.segment.stop : s.segment.position)
                              : s.segment.start;
        // Downstream first (decoders drain on it), then the application, which may seek on.
        GstEvent* e = gst_event_new_segment_done(GST_FORMAT_TIME, at);
        if (s.seqnum) gst_event_set_seqnum(e, s.seqnum);
        PushEventToAll(s, e);
        GstMessage* m = gst_message_new_segment_done(GST_OBJECT(s.self), GST_FORMAT_TIME, at);
        if (s.seqnum) gst_message_set_seqnum(m, s.seqnum);
        gst_element_post_message(GST_ELEMENT(s.self), m);
    } else {
        GstEvent* e = gst_event_new_eos();
        if (s.seqnum) gst_event_set_seqnum(e, s.seqnum);
        PushEventToAll(s, e);
    }
}

// ---- Pull mode --------------------------------------------------------------------------------

// Reads the whole input once into the key-frame index (at parser speed).
static bool BuildIndex(WzDemuxState& s) {
    s.index_built = true;
    void* index = WZIX_Create();
    if (index == nullptr) return false;
    guint64 at = 0;
    for (;;) {
        GstBuffer* b = nullptr;
        const GstFlowReturn ret = gst_pad_pull_range(s.self->sinkpad, at, kIndexChunk, &b);
        if (ret == GST_FLOW_EOS) break;
        if (ret != GST_FLOW_OK) {
            WZIX_Free(index);
            return false;
        }
        GstMapInfo map;
        if (gst_buffer_map(b, &map, GST_MAP_READ)) {
            if (map.size > 0) {
                s.chunk.assign(map.data, map.data + map.size);
                WZIX_Input(index, s.chunk.data(), static_cast<uint32_t>(map.size));
            }
            at += map.size;
            gst_buffer_unmap(b, &map);
        }
        const bool short_read = gst_buffer_get_size(b) < kIndexChunk;
        gst_buffer_unref(b);
        if (short_read) break;
    }
    WZIX_Finish(index);
    int64_t duration = 0;
    if (WZIX_Duration(index, &duration) == 0) s.duration_us = duration;
    s.index = index;
    GST_INFO_OBJECT(s.self, "%u key frames in %" G_GUINT64_FORMAT " bytes, duration %" G_GINT64_FORMAT " us",
                    WZIX_Count(index), at, s.duration_us.load());
    return true;
}

// Trick modes: one key frame read alone at slot, sent with its index time.
static GstFlowReturn PushKeyUnit(WzDemuxState& s) {
    const int32_t count = static_cast<int32_t>(WZIX_Count(s.index));
    if (s.trick_slot < 0 || s.trick_slot >= count) return GST_FLOW_EOS;
    WZIX_KEY_FRAME k;
    WZIX_Get(s.index, static_cast<uint32_t>(s.trick_slot), &k);
    const GstClockTime t = Ns(k.time_us);
    if ((s.segment.rate > 0 && GST_CLOCK_TIME_IS_VALID(s.segment.stop) && t >= s.segment.stop) ||
        (s.segment.rate < 0 && t < s.segment.start))
        return GST_FLOW_EOS;
    WZSP_Reset(s.parser, 1);
    std::vector<uint8_t> bytes;
    guint64 at = k.offset;
    const WZ_FRAME_INFO* key = nullptr;
    while (key == nullptr && bytes.size() < kMaxKeyFrameRead) {
        GstBuffer* b = nullptr;
        const GstFlowReturn ret = gst_pad_pull_range(s.self->sinkpad, at, kPullChunk, &b);
        if (ret != GST_FLOW_OK) return ret;
        GstMapInfo map;
        gst_buffer_map(b, &map, GST_MAP_READ);
        s.chunk.assign(map.data, map.data + map.size);
        const gsize got = map.size;
        gst_buffer_unmap(b, &map);
        gst_buffer_unref(b);
        if (got == 0) return GST_FLOW_EOS;
        at += got;
        bytes.resize(bytes.size() + got);
        if (WZSP_InputData(s.parser, s.chunk.data(), static_cast<uint32_t>(got)) != 0) continue;
        while ((key = WZSP_GetNextKeyFrame(s.parser)) != nullptr && key->payload_length == 0) {
        }
    }
    if (key == nullptr) return GST_FLOW_EOS;
    const VideoFormat format = wz::gst::VideoFormatOf(*key);
    if (!(format == s.video_format) || s.out[kVideo].pad == nullptr) {
        s.video_format = format;
        EnsurePad(s, kVideo, wz::gst::VideoCaps(format));
    }
    MakeTags(s, *key);
    GstBuffer* b = gst_buffer_new_memdup(key->payload, key->payload_length);
    GST_BUFFER_PTS(b) = t;
    GST_BUFFER_DTS(b) = t;
    WZIX_KEY_FRAME next;
    const int32_t next_slot = s.trick_slot + 1;
    if (next_slot < count && WZIX_Get(s.index, static_cast<uint32_t>(next_slot), &next) == 0)
        GST_BUFFER_DURATION(b) = Ns(next.time_us - k.time_us);
    else if (s.duration_us > k.time_us)
        GST_BUFFER_DURATION(b) = Ns(s.duration_us - k.time_us);
    if (k.date_us >= 0)
        gst_buffer_add_reference_timestamp_meta(b, s.date_caps, Ns(k.date_us), GST_CLOCK_TIME_NONE);
    s.out[kVideo].discont = true;  // every key frame stands alone
    if (s.segment.rate < 0) s.segment.position = t;
    s.trick_slot += s.trick_step;
    return Push(s, kVideo, b);
}

static bool DateToTime(const void* index, gint64 date_ns, gint64* time_ns);

// The start-time or start-date property: the first segment starts there, from the key frame
// at or before it.
static void StartWhereAsked(WzDemuxState& s) {
    gint64 target = s.start_time;
    if (target < 0 && s.start_date >= 0 && !DateToTime(s.index, s.start_date, &target)) target = -1;
    if (target <= 0) return;
    int32_t slot = WZIX_FindTime(s.index, Us(static_cast<GstClockTime>(target)));
    if (slot < 0) slot = 0;
    RestartAt(s, slot);
    s.segment.start = s.segment.time = s.segment.position = static_cast<GstClockTime>(target);
}

static void wz_demux_loop(GstPad* pad) {
    WzDemux* self = WZ_DEMUX(GST_PAD_PARENT(pad));
    WzDemuxState& s = *self->state;
    GstFlowReturn ret = GST_FLOW_OK;
    if (!s.index_built) {
        if (!BuildIndex(s) || WZIX_Count(s.index) == 0) {
            GST_ELEMENT_ERROR(self, STREAM, DEMUX, ("No recording found in the input."),
                              ("the input holds no valid video key frame"));
            gst_pad_pause_task(pad);
            return;
        }
        gst_element_post_message(GST_ELEMENT(self), gst_message_new_duration_changed(GST_OBJECT(self)));
        RestartAt(s, 0);
        s.offset = 0;  // from the first byte, as a parser reading the whole input would
        StartWhereAsked(s);
    }
    if (s.key_units_only) {
        ret = PushKeyUnit(s);
    } else {
        GstBuffer* b = nullptr;
        ret = gst_pad_pull_range(pad, s.offset, kPullChunk, &b);
        if (ret == GST_FLOW_OK) {
            GstMapInfo map;
            if (gst_buffer_map(b, &map, GST_MAP_READ)) {
                s.offset += map.size;
                if (map.size == 0)
                    ret = GST_FLOW_EOS;
                else
                    ret = Feed(s, map.data, map.size);
                gst_buffer_unmap(b, &map);
            }
            gst_buffer_unref(b);
        }
        if (ret == GST_FLOW_OK && s.segment_stop_reached) ret = GST_FLOW_EOS;
    }
    ret = Settled(s, ret);
    if (ret == GST_FLOW_OK) return;

    GST_DEBUG_OBJECT(self, "pausing: %s", gst_flow_get_name(ret));
    gst_pad_pause_task(pad);
    if (ret == GST_FLOW_EOS) {
        EndOfInput(s);
    } else if (ret == GST_FLOW_NOT_LINKED || ret < GST_FLOW_EOS) {
        if (ret != GST_FLOW_ERROR || !s.eos_sent) GST_ELEMENT_FLOW_ERROR(self, ret);
        GstEvent* e = gst_event_new_eos();
        if (s.seqnum) gst_event_set_seqnum(e, s.seqnum);
        PushEventToAll(s, e);
        s.eos_sent = true;
    }
}

// ---- Seeking ----------------------------------------------------------------------------------

// The time of the picture a wall-clock date falls on: the key frame dated at or before it,
// and the pictures of its group counted on at its rate.
static bool DateToTime(const void* index, gint64 date_ns, gint64* time_ns) {
    if (index == nullptr || date_ns < 0) return false;
    const int64_t date_us = Us(static_cast<GstClockTime>(date_ns));
    int32_t slot = WZIX_FindDate(index, date_us);
    if (slot < 0) slot = 0;  // before the first picture: the start
    WZIX_KEY_FRAME k;
    if (WZIX_Get(index, static_cast<uint32_t>(slot), &k) != 0) return false;
    const int64_t after = std::max<int64_t>(0, date_us - k.date_us);
    uint64_t n = static_cast<uint64_t>(after) * k.frame_rate / 1'000'000;
    if (k.group_pictures != WZIX_GROUP_OPEN && k.group_pictures != WZIX_GROUP_LONG)
        n = std::min<uint64_t>(n, k.group_pictures - 1u);
    int64_t t = 0;
    if (WZIX_PictureTime(index, static_cast<uint32_t>(slot), static_cast<uint32_t>(n), &t, nullptr) != 0)
        return false;
    *time_ns = static_cast<gint64>(Ns(t));
    return true;
}

static bool TimeToDate(const void* index, gint64 time_ns, gint64* date_ns) {
    if (index == nullptr || time_ns < 0) return false;
    const int64_t t = Us(static_cast<GstClockTime>(time_ns));
    int32_t slot = WZIX_FindTime(index, t);
    if (slot < 0) slot = 0;
    WZIX_KEY_FRAME k;
    if (WZIX_Get(index, static_cast<uint32_t>(slot), &k) != 0) return false;
    const uint64_t n = static_cast<uint64_t>(std::max<int64_t>(0, t - k.time_us)) * k.frame_rate / 1'000'000;
    int64_t date = 0;
    if (WZIX_PictureTime(index, static_cast<uint32_t>(slot), static_cast<uint32_t>(n), nullptr, &date) != 0)
        return false;
    *date_ns = static_cast<gint64>(Ns(date));
    return true;
}

static int64_t KeyTime(const void* index, int32_t slot) {
    WZIX_KEY_FRAME k;
    return WZIX_Get(index, static_cast<uint32_t>(slot), &k) == 0 ? k.time_us : 0;
}

// The key frame to start from for a target: the one at or before it, or by the snap flags.
static int32_t ChooseKeyFrame(const void* index, int64_t target_us, GstSeekFlags flags) {
    const int32_t count = static_cast<int32_t>(WZIX_Count(index));
    int32_t before = WZIX_FindTime(index, target_us);
    if (before < 0) before = 0;
    if (!(flags & GST_SEEK_FLAG_KEY_UNIT)) return before;
    const int32_t after = KeyTime(index, before) >= target_us || before + 1 >= count ? before : before + 1;
    const bool snap_before = (flags & GST_SEEK_FLAG_SNAP_BEFORE) != 0;
    const bool snap_after = (flags & GST_SEEK_FLAG_SNAP_AFTER) != 0;
    if (snap_before && snap_after) {  // nearest
        return target_us - KeyTime(index, before) <= KeyTime(index, after) - target_us ? before : after;
    }
    // The default, either way: the key frame at or before the position (backwards, the last
    // key frame shown is then no later than where the seek asked to start).
    return snap_after && !snap_before ? after : before;
}

static gboolean SeekPull(WzDemux* self, GstEvent* event) {
    WzDemuxState& s = *self->state;
    gdouble rate;
    GstFormat format;
    GstSeekFlags flags;
    GstSeekType start_type, stop_type;
    gint64 start, stop;
    gst_event_parse_seek(event, &rate, &format, &flags, &start_type, &start, &stop_type, &stop);
    if (format == wz_demux_date_format()) {
        if (start_type != GST_SEEK_TYPE_NONE && !DateToTime(s.index, start, &start)) return FALSE;
        if (stop_type != GST_SEEK_TYPE_NONE && stop >= 0 && !DateToTime(s.index, stop, &stop)) return FALSE;
        format = GST_FORMAT_TIME;
    }
    if (format != GST_FORMAT_TIME || s.index == nullptr || WZIX_Count(s.index) == 0 || rate == 0.0) return FALSE;
    const bool flush = (flags & GST_SEEK_FLAG_FLUSH) != 0;
    const guint32 seqnum = gst_event_get_seqnum(event);

    if (flush) {
        GstEvent* e = gst_event_new_flush_start();
        gst_event_set_seqnum(e, seqnum);
        gst_pad_push_event(self->sinkpad, gst_event_ref(e));
        PushEventToAll(s, e);
    } else {
        gst_pad_pause_task(self->sinkpad);
    }
    GST_PAD_STREAM_LOCK(self->sinkpad);

    GstSegment seg = s.segment;
    gboolean update = FALSE;
    if (!gst_segment_do_seek(&seg, rate, GST_FORMAT_TIME, flags, start_type, start, stop_type, stop, &update)) {
        GST_PAD_STREAM_UNLOCK(self->sinkpad);
        return FALSE;
    }
    if (s.duration_us >= 0) seg.duration = Ns(s.duration_us);
    const bool forward = rate > 0;
    GstClockTime target = forward ? seg.start
                                  : (GST_CLOCK_TIME_IS_VALID(seg.stop) ? seg.stop : Ns(s.duration_us));
    const int32_t slot = ChooseKeyFrame(s.index, Us(target), flags);
    const GstClockTime key_time = Ns(KeyTime(s.index, slot));
    if (flags & GST_SEEK_FLAG_KEY_UNIT) {
        if (forward) {
            seg.start = seg.time = key_time;
        } else {
            seg.stop = key_time + 1;
        }
    }
    seg.position = forward ? seg.start : seg.stop;

    if (flush) {
        GstEvent* e = gst_event_new_flush_stop(TRUE);
        gst_event_set_seqnum(e, seqnum);
        gst_pad_push_event(self->sinkpad, gst_event_ref(e));
        PushEventToAll(s, e);
    }
    s.segment = seg;
    s.seqnum = seqnum;
    RestartAt(s, slot);
    s.key_units_only = !forward || (flags & GST_SEEK_FLAG_TRICKMODE_KEY_UNITS) != 0;
    s.trick_slot = slot;
    s.trick_step = forward ? 1 : -1;
    if (flags & GST_SEEK_FLAG_SEGMENT) {
        GstMessage* m = gst_message_new_segment_start(GST_OBJECT(self), GST_FORMAT_TIME,
                                                      static_cast<gint64>(seg.position));
        gst_message_set_seqnum(m, seqnum);
        gst_element_post_message(GST_ELEMENT(self), m);
    }
    GST_INFO_OBJECT(self, "seek to %" GST_TIME_FORMAT " from key frame %d at %" GST_TIME_FORMAT,
                    GST_TIME_ARGS(target), slot, GST_TIME_ARGS(key_time));
    gst_pad_start_task(self->sinkpad, reinterpret_cast<GstTaskFunction>(wz_demux_loop), self->sinkpad, nullptr);
    GST_PAD_STREAM_UNLOCK(self->sinkpad);
    return TRUE;
}

// Push mode: a flushing forward TIME (or date) seek to a key frame the input has shown
// already, turned into a seek upstream to that key frame's byte offset.
static gboolean SeekPush(WzDemux* self, GstEvent* event) {
    WzDemuxState& s = *self->state;
    gdouble rate;
    GstFormat format;
    GstSeekFlags flags;
    GstSeekType start_type, stop_type;
    gint64 start, stop;
    gst_event_parse_seek(event, &rate, &format, &flags, &start_type, &start, &stop_type, &stop);
    if (rate <= 0 || !(flags & GST_SEEK_FLAG_FLUSH) || start_type != GST_SEEK_TYPE_SET) return FALSE;
    std::unique_lock<std::mutex> lock(s.push_lock);
    const void* index = s.push_index;
    if (index == nullptr || WZIX_Count(index) == 0) return FALSE;
    if (format == wz_demux_date_format()) {
        if (!DateToTime(index, start, &start)) return FALSE;
        if (stop_type != GST_SEEK_TYPE_NONE && stop >= 0 && !DateToTime(index, stop, &stop)) return FALSE;
        format = GST_FORMAT_TIME;
    }
    if (format != GST_FORMAT_TIME || start < 0) return FALSE;
    WZIX_KEY_FRAME last;
    WZIX_Get(index, WZIX_Count(index) - 1, &last);
    if (Us(static_cast<GstClockTime>(start)) > last.time_us + 1'000'000) return FALSE;  // not arrived yet
    GstSegment seg;
    gst_segment_init(&seg, GST_FORMAT_TIME);
    gboolean update = FALSE;
    if (!gst_segment_do_seek(&seg, rate, GST_FORMAT_TIME, flags, start_type, start, stop_type, stop, &update))
        return FALSE;
    const int32_t slot = ChooseKeyFrame(index, Us(seg.start), flags);
    WZIX_KEY_FRAME k;
    WZIX_Get(index, static_cast<uint32_t>(slot), &k);
    if (flags & GST_SEEK_FLAG_KEY_UNIT) seg.start = seg.time = Ns(k.time_us);
    seg.position = seg.start;
    const guint32 seqnum = gst_event_get_seqnum(event);
    s.push_seek_pending = true;
    s.push_seek_slot = slot;
    s.push_seek_segment = seg;
    s.push_seek_seqnum = seqnum;
    lock.unlock();
    GstEvent* bytes = gst_event_new_seek(1.0, GST_FORMAT_BYTES, static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH),
                                         GST_SEEK_TYPE_SET, static_cast<gint64>(k.offset), GST_SEEK_TYPE_NONE, -1);
    gst_event_set_seqnum(bytes, seqnum);
    GST_INFO_OBJECT(self, "seek to %" GST_TIME_FORMAT ": upstream to byte %" G_GUINT64_FORMAT " (key frame %d)",
                    GST_TIME_ARGS(seg.start), static_cast<guint64>(k.offset), slot);
    const gboolean done = gst_pad_push_event(self->sinkpad, bytes);
    if (!done) {
        std::lock_guard<std::mutex> relock(s.push_lock);
        s.push_seek_pending = false;
    }
    return done;
}

static gboolean wz_demux_src_event(GstPad* pad, GstObject* parent, GstEvent* event) {
    WzDemux* self = WZ_DEMUX(parent);
    if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) {
        // A seek sent to a whole pipeline reaches every source pad of ours: once is enough.
        const guint32 seqnum = gst_event_get_seqnum(event);
        if (seqnum == self->state->last_seek_seqnum.load()) {
            gst_event_unref(event);
            return TRUE;
        }
        self->state->last_seek_seqnum = seqnum;
        gboolean done = FALSE;
        if (self->state->pull) {
            done = SeekPull(self, event);
        } else {
            // Push mode: upstream may know how to seek in time; if not, in bytes by our index.
            done = gst_pad_push_event(self->sinkpad, gst_event_ref(event)) || SeekPush(self, event);
        }
        gst_event_unref(event);
        return done;
    }
    return gst_pad_event_default(pad, parent, event);
}

// ---- Queries ----------------------------------------------------------------------------------

static gboolean wz_demux_src_query(GstPad* pad, GstObject* parent, GstQuery* query) {
    WzDemux* self = WZ_DEMUX(parent);
    WzDemuxState& s = *self->state;
    switch (GST_QUERY_TYPE(query)) {
        case GST_QUERY_DURATION: {
            GstFormat format;
            gst_query_parse_duration(query, &format, nullptr);
            if (format != GST_FORMAT_TIME || s.duration_us < 0) break;
            gst_query_set_duration(query, GST_FORMAT_TIME, static_cast<gint64>(Ns(s.duration_us)));
            return TRUE;
        }
        case GST_QUERY_POSITION: {
            GstFormat format;
            gst_query_parse_position(query, &format, nullptr);
            if (format == GST_FORMAT_TIME) {
                gst_query_set_position(query, GST_FORMAT_TIME, static_cast<gint64>(s.segment.position));
                return TRUE;
            }
            gint64 date = 0;
            if (format == wz_demux_date_format() &&
                TimeToDate(s.index, static_cast<gint64>(s.segment.position), &date)) {
                gst_query_set_position(query, format, date);
                return TRUE;
            }
            break;
        }
        case GST_QUERY_SEEKING: {
            GstFormat format;
            gst_query_parse_seeking(query, &format, nullptr, nullptr, nullptr);
            if (!s.pull) {
                // Upstream's answer, or ours where upstream seeks in bytes: back to any key
                // frame that has arrived.
                if (gst_pad_peer_query(self->sinkpad, query)) return TRUE;
                if (format != GST_FORMAT_TIME) break;
                GstQuery* bytes = gst_query_new_seeking(GST_FORMAT_BYTES);
                gboolean upstream_seekable = FALSE;
                if (gst_pad_peer_query(self->sinkpad, bytes))
                    gst_query_parse_seeking(bytes, nullptr, &upstream_seekable, nullptr, nullptr);
                gst_query_unref(bytes);
                std::lock_guard<std::mutex> lock(s.push_lock);
                WZIX_KEY_FRAME last{};
                const bool known = s.push_index && WZIX_Count(s.push_index) > 0 &&
                                   WZIX_Get(s.push_index, WZIX_Count(s.push_index) - 1, &last) == 0;
                gst_query_set_seeking(query, format, upstream_seekable && known, 0,
                                      known ? static_cast<gint64>(Ns(last.time_us)) : -1);
                return TRUE;
            }
            if (format == GST_FORMAT_TIME) {
                gst_query_set_seeking(query, format, TRUE, 0, s.duration_us < 0 ? -1 : static_cast<gint64>(Ns(s.duration_us)));
                return TRUE;
            }
            if (format == wz_demux_date_format()) {
                int64_t first = 0, last = 0;
                const bool dated = s.index && WZIX_FirstDate(s.index, &first) == 0 && WZIX_LastDate(s.index, &last) == 0;
                gst_query_set_seeking(query, format, dated, dated ? static_cast<gint64>(Ns(first)) : -1,
                                      dated ? static_cast<gint64>(Ns(last)) : -1);
                return TRUE;
            }
            break;
        }
        case GST_QUERY_CONVERT: {
            GstFormat from, to;
            gint64 value, result = -1;
            gst_query_parse_convert(query, &from, &value, &to, nullptr);
            const GstFormat date = wz_demux_date_format();
            bool ok = false;
            if (from == to) {
                result = value;
                ok = true;
            } else if (from == date && to == GST_FORMAT_TIME) {
                ok = DateToTime(s.index, value, &result);
            } else if (from == GST_FORMAT_TIME && to == date) {
                ok = TimeToDate(s.index, value, &result);
            } else if (from == GST_FORMAT_TIME && to == GST_FORMAT_BYTES && s.index && value >= 0) {
                const int32_t slot = WZIX_FindTime(s.index, Us(static_cast<GstClockTime>(value)));
                WZIX_KEY_FRAME k;
                ok = WZIX_Get(s.index, static_cast<uint32_t>(std::max(slot, 0)), &k) == 0;
                result = static_cast<gint64>(k.offset);
            }
            if (!ok) break;
            gst_query_set_convert(query, from, value, to, result);
            return TRUE;
        }
        case GST_QUERY_LATENCY: {
            if (!gst_pad_peer_query(self->sinkpad, query)) break;
            gboolean live;
            GstClockTime min, max;
            gst_query_parse_latency(query, &live, &min, &max);
            // Pictures wait for the ones shown before them (display order) before they go out.
            const uint32_t rate = s.video_format.frame_rate == 0 ? 25 : s.video_format.frame_rate;
            const GstClockTime ours = gst_util_uint64_scale(kReorderLatencyFrames, GST_SECOND, rate);
            if (live) {
                min += ours;
                if (GST_CLOCK_TIME_IS_VALID(max)) max += ours;
            }
            gst_query_set_latency(query, live, min, max);
            return TRUE;
        }
        default: break;
    }
    return gst_pad_query_default(pad, parent, query);
}

// ---- Sink pad: activation, push mode ----------------------------------------------------------

// Push mode: what arrives goes into the index too, while it comes without a gap.
static void IndexArrival(WzDemuxState& s, const uint8_t* data, gsize size) {
    std::lock_guard<std::mutex> lock(s.push_lock);
    if (s.push_index == nullptr && s.push_at == 0) s.push_index = WZIX_Create();
    if (s.push_index && s.push_at == s.push_indexed) {
        for (gsize at = 0; at < size; at += kIndexChunk) {
            const uint32_t n = static_cast<uint32_t>(std::min<gsize>(size - at, kIndexChunk));
            s.chunk.assign(data + at, data + at + n);
            WZIX_Input(s.push_index, s.chunk.data(), n);
        }
        s.push_indexed += size;
    }
    s.push_at += size;
}

static GstFlowReturn wz_demux_chain(GstPad*, GstObject* parent, GstBuffer* buffer) {
    WzDemux* self = WZ_DEMUX(parent);
    WzDemuxState& s = *self->state;
    if (s.live < 0) {
        GstQuery* latency = gst_query_new_latency();
        gboolean live = FALSE;
        if (gst_pad_peer_query(self->sinkpad, latency)) gst_query_parse_latency(latency, &live, nullptr, nullptr);
        gst_query_unref(latency);
        s.live = live ? 1 : 0;
    }
    GstMapInfo map;
    GstFlowReturn ret = GST_FLOW_OK;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        IndexArrival(s, map.data, map.size);
        ret = Feed(s, map.data, map.size);
        gst_buffer_unmap(buffer, &map);
    }
    gst_buffer_unref(buffer);
    if (ret == GST_FLOW_OK && s.segment_stop_reached) ret = GST_FLOW_EOS;
    return Settled(s, ret);
}

static gboolean wz_demux_sink_event(GstPad* pad, GstObject* parent, GstEvent* event) {
    WzDemux* self = WZ_DEMUX(parent);
    WzDemuxState& s = *self->state;
    switch (GST_EVENT_TYPE(event)) {
        case GST_EVENT_SEGMENT: {
            // Where upstream's bytes start (after a seek upstream, the key frame's offset).
            const GstSegment* segment;
            gst_event_parse_segment(event, &segment);
            if (segment->format == GST_FORMAT_BYTES) {
                std::lock_guard<std::mutex> lock(s.push_lock);
                s.push_at = segment->start;
            }
            gst_event_unref(event);
            return TRUE;
        }
        case GST_EVENT_CAPS:
        case GST_EVENT_STREAM_START:
            // Our own pads carry their own stream starts and time segments.
            gst_event_unref(event);
            return TRUE;
        case GST_EVENT_EOS:
            EndOfInput(s);
            gst_event_unref(event);
            return TRUE;
        case GST_EVENT_FLUSH_STOP: {
            // Upstream seeked: the bytes that follow start afresh, at the key frame of our
            // own seek if it was ours.
            std::unique_lock<std::mutex> lock(s.push_lock);
            if (s.push_seek_pending && gst_event_get_seqnum(event) == s.push_seek_seqnum) {
                s.push_seek_pending = false;
                RestartAt(s, s.push_seek_slot, s.push_index);
                s.segment = s.push_seek_segment;
                s.seqnum = s.push_seek_seqnum;
            } else {
                RestartAt(s, -1, nullptr);
                gst_segment_init(&s.segment, GST_FORMAT_TIME);
            }
            lock.unlock();
            return gst_pad_event_default(pad, parent, event);
        }
        default: return gst_pad_event_default(pad, parent, event);
    }
}

static gboolean wz_demux_sink_activate(GstPad* sinkpad, GstObject*) {
    GstQuery* query = gst_query_new_scheduling();
    gboolean pull = FALSE;
    if (gst_pad_peer_query(sinkpad, query))
        pull = gst_query_has_scheduling_mode_with_flags(query, GST_PAD_MODE_PULL, GST_SCHEDULING_FLAG_SEEKABLE);
    gst_query_unref(query);
    return gst_pad_activate_mode(sinkpad, pull ? GST_PAD_MODE_PULL : GST_PAD_MODE_PUSH, TRUE);
}

static gboolean wz_demux_sink_activate_mode(GstPad* sinkpad, GstObject* parent, GstPadMode mode, gboolean active) {
    WzDemux* self = WZ_DEMUX(parent);
    switch (mode) {
        case GST_PAD_MODE_PUSH:
            self->state->pull = false;
            return TRUE;
        case GST_PAD_MODE_PULL:
            if (active) {
                self->state->pull = true;
                return gst_pad_start_task(sinkpad, reinterpret_cast<GstTaskFunction>(wz_demux_loop), sinkpad,
                                          nullptr);
            }
            return gst_pad_stop_task(sinkpad);
        default: return FALSE;
    }
}

// ---- GObject --------------------------------------------------------------------------------

static void ResetState(WzDemux* self) {
    WzDemuxState* old = self->state;
    for (Output& o : old->out)
        if (o.pad) gst_element_remove_pad(GST_ELEMENT(self), o.pad);
    const gint64 start_time = old->start_time, start_date = old->start_date;  // properties stay
    old->Destroy();
    delete old;
    self->state = new WzDemuxState();
    self->state->Init(self);
    self->state->start_time = start_time;
    self->state->start_date = start_date;
}

static GstStateChangeReturn wz_demux_change_state(GstElement* element, GstStateChange transition) {
    WzDemux* self = WZ_DEMUX(element);
    const GstStateChangeReturn ret = GST_ELEMENT_CLASS(wz_demux_parent_class)->change_state(element, transition);
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) ResetState(self);
    return ret;
}

static void wz_demux_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    WzDemux* self = WZ_DEMUX(object);
    switch (id) {
        case PROP_DAMAGED_RECORDS: g_value_set_uint64(value, self->state->damaged); return;
        case PROP_START_TIME: g_value_set_int64(value, self->state->start_time); return;
        case PROP_START_DATE: g_value_set_int64(value, self->state->start_date); return;
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void wz_demux_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
    WzDemux* self = WZ_DEMUX(object);
    switch (id) {
        case PROP_START_TIME: self->state->start_time = g_value_get_int64(value); return;
        case PROP_START_DATE: self->state->start_date = g_value_get_int64(value); return;
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void wz_demux_finalize(GObject* object) {
    WzDemux* self = WZ_DEMUX(object);
    self->state->Destroy();
    delete self->state;
    G_OBJECT_CLASS(wz_demux_parent_class)->finalize(object);
}

static void wz_demux_class_init(WzDemuxClass* klass) {
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    object_class->finalize = wz_demux_finalize;
    object_class->get_property = wz_demux_get_property;
    object_class->set_property = wz_demux_set_property;
    const auto settable = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                   GST_PARAM_MUTABLE_READY);
    g_object_class_install_property(
        object_class, PROP_START_TIME,
        g_param_spec_int64("start-time", "Start time",
                           "Pull mode: start at this time (nanoseconds on the recording's timeline; -1: "
                           "the beginning), as an accurate seek there would",
                           -1, G_MAXINT64, -1, settable));
    g_object_class_install_property(
        object_class, PROP_START_DATE,
        g_param_spec_int64("start-date", "Start date",
                           "Pull mode: start at this wall-clock date (nanoseconds since 1970 of the "
                           "recording's local time, as the wzdate format; -1: unset); start-time wins",
                           -1, G_MAXINT64, -1, settable));
    g_object_class_install_property(
        object_class, PROP_DAMAGED_RECORDS,
        g_param_spec_uint64("damaged-records", "Damaged records",
                            "Damaged, cut or out-of-sequence records dropped so far", 0, G_MAXUINT64, 0,
                            static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
    element_class->change_state = wz_demux_change_state;
    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_add_static_pad_template(element_class, &video_template);
    gst_element_class_add_static_pad_template(element_class, &audio_template);
    gst_element_class_add_static_pad_template(element_class, &text_template);
    gst_element_class_set_static_metadata(
        element_class, "wzdecode recording demuxer", "Codec/Demuxer",
        "Splits the three wzdecode recording formats into video, sound and text, with the "
        "recording's times, wall-clock dates and key-frame index",
        "wzdecode");
    GST_DEBUG_CATEGORY_INIT(wz_demux_debug, "wzdemux", 0, "wzdecode recording demuxer");
    wz_demux_date_format();
}

static void wz_demux_init(WzDemux* self) {
    self->state = new WzDemuxState();
    self->state->Init(self);
    self->sinkpad = gst_pad_new_from_static_template(&sink_template, "sink");
    gst_pad_set_activate_function(self->sinkpad, wz_demux_sink_activate);
    gst_pad_set_activatemode_function(self->sinkpad, wz_demux_sink_activate_mode);
    gst_pad_set_chain_function(self->sinkpad, wz_demux_chain);
    gst_pad_set_event_function(self->sinkpad, wz_demux_sink_event);
    gst_element_add_pad(GST_ELEMENT(self), self->sinkpad);
}
