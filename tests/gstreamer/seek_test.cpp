// Seeking wzdemux in pull mode through a real decoding pipeline, checked against the index
// and the library's own pictures: ACCURATE shows the picture a full decode shows at the target
// (picture_at), KEY_UNIT with each snap flag lands on the key frame `wztool index` lists,
// SEGMENT ends with SEGMENT_DONE and a non-flushing seek goes on from there, key-unit trick
// modes send key frames only, forward and backward; seeks by wall-clock date; the queries;
// the start-time and start-date properties.
#include <gst/app/gstappsink.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include <wzdecode/wzindex.h>

#include "decoded_pictures.h"
#include "gst_streams.h"

namespace wz::gst_test {
namespace {

// Nanoseconds in a microsecond: the index counts in microseconds, GStreamer in nanoseconds.
constexpr GstClockTime kUs = 1000;
// Limits each wait for a state or a bus message, so a stalled pipeline fails the test instead of
// hanging it.
constexpr GstClockTime kWait = 30 * GST_SECOND;
// The library may deblock MPEG-4 pictures the stock decoder leaves as they are.
constexpr double kMinPsnrDb = 40;

// Written by the pipeline's streaming thread and read by the test's, hence the mutex. Entry i of
// both vectors is the same picture, in the order shown.
struct Seen {
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<GstClockTime> times;
};

// Runs for new_sample only, which the sink raises when it renders. The picture prerolled in PAUSED
// is therefore recorded when the pipeline plays, not before.
GstFlowReturn OnSample(GstAppSink* sink, gpointer data) {
    auto* seen = static_cast<Seen*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (sample == nullptr) return GST_FLOW_ERROR;
    std::lock_guard<std::mutex> lock(seen->mutex);
    seen->pictures.push_back(PackedI420(sample));
    GstBuffer* b = gst_sample_get_buffer(sample);
    const GstSegment* segment = gst_sample_get_segment(sample);
    // The stream time: the recording's own timeline.
    seen->times.push_back(gst_segment_to_stream_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(b)));
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

struct Stream {
    samplegen::Codec codec;
    writer::Format format;
    int b_frames;
    bool open_groups;
};

// SetUp makes the references from one recording: library_[n] is the n-th picture shown and
// times_[n] its time, while index_ lists the key frames. It then opens a paused pipeline on the
// same bytes. Tests seek, play to the end and compare what seen_ collected with these references.
class DemuxSeek : public ::testing::TestWithParam<Stream> {
  protected:
    void SetUp() override {
        InitGstreamerWithPlugin();
        const Stream& c = GetParam();
        // Groups of 12, 12, 12, 7.
        Recording r = SmallRecording(43, c.codec, c.b_frames, c.open_groups, c.format);
        // At 40 ms a picture, a group lasts 480 ms, so two groups share a header second. Key
        // frames fall at 0, 480 ms, 9 s and 9.48 s, and the targets 950 ms and 5 s lie in the gap.
        r.key_seconds = {0, 0, 9, 9};  // a recording pause after the second group
        written_ = Write(r);
        library_ = DecodeWithLibrary(written_.bytes);
        // A fatal failure here ends SetUp and skips the test body, but TearDown still runs; that
        // is why index_ and the pipeline pointers start as null.
        ASSERT_EQ(library_.size(), 43u);
        index_ = WZIX_Create();
        // The index reads a copy, so the bytes written to the file below stay those the library
        // decoded.
        std::vector<uint8_t> copy = written_.bytes;
        ASSERT_EQ(WZIX_Input(index_, copy.data(), static_cast<uint32_t>(copy.size())), 0);
        WZIX_Finish(index_);
        // One key frame per group; the tests rely on slots 0 to 3.
        ASSERT_EQ(WZIX_Count(index_), 4u);
        for (uint32_t n = 0; n < library_.size(); ++n) {
            int64_t t = 0;
            ASSERT_EQ(WZIX_PictureTime(index_, 0, n, &t, nullptr), 0);
            times_.push_back(static_cast<GstClockTime>(t) * kUs);
        }
        // Every pipeline reads this file, and TearDown closes the last one before the member's
        // destructor removes it.
        file_ = std::make_unique<TempFile>(written_.bytes, "seek.wzav");

        Open("");
    }
    // A paused pipeline whose wzdemux has these properties (gst-launch syntax); push: behind a
    // queue, so that it is fed (push mode) and upstream seeks in bytes.
    void Open(const std::string& demux_properties, bool push = false) {
        // Some tests call Open again with other properties, replacing the pipeline SetUp made.
        Close();
        pipeline_ = gst_parse_launch(("filesrc location=" + file_->path() + (push ? " ! queue" : "") +
                                      " ! wzdemux name=demux " +
                                      demux_properties +
                                      " demux.video_0 ! decodebin ! video/x-raw,format=I420 ! appsink name=pictures "
                                      "sync=false")
                                         .c_str(),
                                     nullptr);
        ASSERT_NE(pipeline_, nullptr);
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline_), "pictures");
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = OnSample;
        // Set before the state changes, so no picture is missed. The sink copies the callback
        // table but keeps the pointer to seen_, which has to outlive the pipeline.
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, &seen_, nullptr);
        gst_object_unref(sink);
        // This reference is kept until Close, for queries sent to the demuxer itself.
        demux_ = gst_bin_get_by_name(GST_BIN(pipeline_), "demux");
        Forget();
        gst_element_set_state(pipeline_, GST_STATE_PAUSED);
        // PAUSED is reached once the sink holds a first picture, so the demuxer has read the
        // stream's start before a test seeks or queries.
        ASSERT_EQ(gst_element_get_state(pipeline_, nullptr, nullptr, kWait), GST_STATE_CHANGE_SUCCESS);
    }
    void Close() {
        if (pipeline_) {
            // NULL stops the streaming threads, so OnSample no longer runs when the pipeline is
            // released. Clearing the pointers lets Open and TearDown both call Close.
            gst_element_set_state(pipeline_, GST_STATE_NULL);
            gst_object_unref(pipeline_);
            pipeline_ = nullptr;
        }
        if (demux_) gst_object_unref(demux_);
        demux_ = nullptr;
    }
    void TearDown() override {
        Close();
        if (index_) WZIX_Free(index_);
    }

    // Start time of the key frame in this index slot, counted from 0, in nanoseconds to compare
    // with times_.
    GstClockTime KeyTime(uint32_t slot) const {
        WZIX_KEY_FRAME k;
        EXPECT_EQ(WZIX_Get(index_, slot, &k), 0);
        return static_cast<GstClockTime>(k.time_us) * kUs;
    }
    // The picture a full decode shows at t: the latest one whose time is at or before it.
    size_t PictureAt(GstClockTime t) const {
        // Relies on times_ ascending. For 150 ms, times_[3] is 120 ms and times_[4] is 160 ms, so
        // the result is 3. A time in the recording pause gives the last picture before it.
        size_t n = 0;
        while (n + 1 < times_.size() && times_[n + 1] <= t) ++n;
        return n;
    }
    void Forget() {
        std::lock_guard<std::mutex> lock(seen_.mutex);
        seen_.pictures.clear();
        seen_.times.clear();
    }
    // Seeks (in PAUSED), plays until EOS or SEGMENT_DONE, and returns the bus message type.
    GstMessageType SeekAndPlay(GstEvent* seek) {
        Forget();
        // send_event takes ownership of the event, so each seek needs a new one.
        EXPECT_TRUE(gst_element_send_event(pipeline_, seek));
        // A flushing seek makes the sink preroll again; this waits for it. Running out of time is
        // not a failure here, as Play has its own limit.
        EXPECT_NE(gst_element_get_state(pipeline_, nullptr, nullptr, kWait), GST_STATE_CHANGE_FAILURE);
        return Play();
    }
    // Plays on from the current position and leaves the pipeline in PLAYING. The sink does not
    // sync to the clock, so the pause of several seconds in the recording costs no waiting.
    GstMessageType Play() {
        gst_element_set_state(pipeline_, GST_STATE_PLAYING);
        GstBus* bus = gst_element_get_bus(pipeline_);
        // Drops other messages on the way and takes the one that ends the run, so the next Play
        // does not find it again.
        GstMessage* m = gst_bus_timed_pop_filtered(
            bus, kWait, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_SEGMENT_DONE));
        gst_object_unref(bus);
        EXPECT_NE(m, nullptr);
        // UNKNOWN matches none of the types callers expect, so a timeout fails their check too.
        if (m == nullptr) return GST_MESSAGE_UNKNOWN;
        const GstMessageType type = GST_MESSAGE_TYPE(m);
        EXPECT_NE(type, GST_MESSAGE_ERROR);
        gst_message_unref(m);
        return type;
    }
    // Picture seen_at shows the library's picture library_at: the same bytes (H.264), or
    // (MPEG-4 Part 2, whose stock decoder is not the library's) closer to it than to any
    // other picture of the stream.
    void ExpectPicture(size_t seen_at, size_t library_at) {
        std::lock_guard<std::mutex> lock(seen_.mutex);
        // A fatal failure leaves only this helper; the calling test goes on.
        ASSERT_LT(seen_at, seen_.pictures.size());
        const std::vector<uint8_t>& seen = seen_.pictures[seen_at];
        if (GetParam().codec == samplegen::Codec::H264) {
            EXPECT_EQ(Md5(seen), Md5(library_[library_at])) << "library picture " << library_at;
            return;
        }
        // Searches all library pictures, which catches a seek that is off by one even where
        // neighbours look alike. On a tie the earlier picture wins.
        size_t best = 0;
        for (size_t n = 1; n < library_.size(); ++n)
            if (Psnr(seen, library_[n]) > Psnr(seen, library_[best])) best = n;
        EXPECT_EQ(best, library_at);
        // Being the closest is not enough: a damaged picture could still be nearest to the right
        // one.
        EXPECT_GE(Psnr(seen, library_[library_at]), kMinPsnrDb);
    }
    std::vector<GstClockTime> SeenTimes() {
        std::lock_guard<std::mutex> lock(seen_.mutex);
        return seen_.times;
    }

    Written written_;
    std::vector<std::vector<uint8_t>> library_;
    std::vector<GstClockTime> times_;  // of the library's pictures, display order
    void* index_ = nullptr;
    std::unique_ptr<TempFile> file_;
    GstElement* pipeline_ = nullptr;
    GstElement* demux_ = nullptr;
    Seen seen_;
};

// Without a stop the type is NONE, which leaves the stop position unchanged rather than clearing
// it.
GstEvent* Seek(double rate, GstSeekFlags flags, GstClockTime start, GstClockTime stop = GST_CLOCK_TIME_NONE) {
    return gst_event_new_seek(rate, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, static_cast<gint64>(start),
                              stop == GST_CLOCK_TIME_NONE ? GST_SEEK_TYPE_NONE : GST_SEEK_TYPE_SET,
                              stop == GST_CLOCK_TIME_NONE ? -1 : static_cast<gint64>(stop));
}

TEST_P(DemuxSeek, AccurateShowsThePictureAFullDecodeShowsAtTheTarget) {
    // The targets cover a time between two pictures (150 ms), exact key frames (480 ms, 9 s), the
    // pause (950 ms) and the last picture (9480 + 6 * 40 = 9720 ms), after which nothing follows.
    const GstClockTime targets[] = {0, 150 * GST_MSECOND, 480 * GST_MSECOND, 700 * GST_MSECOND,
                                    950 * GST_MSECOND, 9 * GST_SECOND, 9250 * GST_MSECOND, 9720 * GST_MSECOND};
    for (const GstClockTime t : targets) {
        SCOPED_TRACE("target " + std::to_string(t / GST_MSECOND) + " ms");
        const auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
        EXPECT_EQ(SeekAndPlay(Seek(1.0, flags, t)), GST_MESSAGE_EOS);
        const std::vector<GstClockTime> seen = SeenTimes();
        const size_t expected = PictureAt(t);
        // Counts to the end of the recording: for 150 ms, 43 - 3 = 40 pictures. Those decoded only
        // to reach the target, from the key frame on, must not be shown.
        ASSERT_EQ(seen.size(), library_.size() - expected);
        ExpectPicture(0, expected);
        ExpectPicture(seen.size() - 1, library_.size() - 1);
        // Play left the pipeline in PLAYING; the next seek starts from PAUSED.
        gst_element_set_state(pipeline_, GST_STATE_PAUSED);
        gst_element_get_state(pipeline_, nullptr, nullptr, kWait);
    }
}

TEST_P(DemuxSeek, KeyUnitSnapsToTheIndexsKeyFrames) {
    struct Snap {
        GstSeekFlags flags;
        GstClockTime target;
        uint32_t slot;
    };
    const GstSeekFlags before = GST_SEEK_FLAG_SNAP_BEFORE, after = GST_SEEK_FLAG_SNAP_AFTER;
    // Both flags together ask for the nearest key frame.
    const auto nearest = static_cast<GstSeekFlags>(before | after);
    // Key frames at 0, 480 ms, 9 s, 9.48 s.
    const Snap snaps[] = {{before, 300 * GST_MSECOND, 0}, {after, 300 * GST_MSECOND, 1},
                          {nearest, 300 * GST_MSECOND, 1}, {nearest, 200 * GST_MSECOND, 0},
                          {before, 9 * GST_SECOND, 2},     {after, 5 * GST_SECOND, 2},
                          {nearest, 9300 * GST_MSECOND, 3}, {after, 9600 * GST_MSECOND, 3}};
    // From 300 ms, key frame 0 is 300 ms away and key frame 1 only 180 ms, so nearest gives slot
    // 1; from 200 ms it is 200 against 280, so slot 0. A target on a key frame stays there, and
    // 9600 ms, with no key frame after it, falls back to the last.
    for (const Snap& s : snaps) {
        SCOPED_TRACE("target " + std::to_string(s.target / GST_MSECOND) + " ms, flags " + std::to_string(s.flags));
        const auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT | s.flags);
        EXPECT_EQ(SeekAndPlay(Seek(1.0, flags, s.target)), GST_MESSAGE_EOS);
        const std::vector<GstClockTime> seen = SeenTimes();
        ASSERT_FALSE(seen.empty());
        // Playback starts at the key frame's time, not at the target.
        EXPECT_EQ(seen[0], KeyTime(s.slot));
        const size_t expected = PictureAt(KeyTime(s.slot));
        // In open groups, B pictures decoded after the key frame but shown before it must be left
        // out, or this count would be too high.
        EXPECT_EQ(seen.size(), library_.size() - expected);
        ExpectPicture(0, expected);
        gint64 position = -1;
        // Checks only that the position query is answered, not its value.
        EXPECT_TRUE(gst_element_query_position(pipeline_, GST_FORMAT_TIME, &position));
        gst_element_set_state(pipeline_, GST_STATE_PAUSED);
        gst_element_get_state(pipeline_, nullptr, nullptr, kWait);
    }
}

TEST_P(DemuxSeek, SegmentEndsInSegmentDoneAndANonFlushingSeekGoesOn) {
    const auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE | GST_SEEK_FLAG_SEGMENT);
    // With SEGMENT the range ends in SEGMENT_DONE in place of EOS, so the pipeline can take
    // another seek without a flush.
    EXPECT_EQ(SeekAndPlay(Seek(1.0, flags, 200 * GST_MSECOND, 600 * GST_MSECOND)), GST_MESSAGE_SEGMENT_DONE);
    std::vector<GstClockTime> seen = SeenTimes();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), times_[PictureAt(200 * GST_MSECOND)]);
    EXPECT_LT(seen.back(), 600 * GST_MSECOND);
    // The stop is exclusive, hence 599 ms: pictures 5 (200 ms) to 14 (560 ms) are due, 14 - 5 + 1
    // = 10 of them, and the one at 600 ms is not.
    EXPECT_EQ(seen.size(), PictureAt(599 * GST_MSECOND) - PictureAt(200 * GST_MSECOND) + 1);
    // From the end of the segment, without a flush: the next range follows in the same run.
    Forget();
    // Without SEGMENT this time, so the second range ends in EOS.
    const auto go_on = static_cast<GstSeekFlags>(GST_SEEK_FLAG_ACCURATE);
    // SET with -1 clears the 600 ms stop of the segment before. Seek() would send NONE here and
    // keep it.
    EXPECT_TRUE(gst_element_send_event(pipeline_, gst_event_new_seek(1.0, GST_FORMAT_TIME, go_on, GST_SEEK_TYPE_SET,
                                                                     static_cast<gint64>(9 * GST_SECOND),
                                                                     GST_SEEK_TYPE_SET, -1)));
    EXPECT_EQ(Play(), GST_MESSAGE_EOS);
    seen = SeenTimes();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), 9 * GST_SECOND);
    EXPECT_EQ(seen.size(), library_.size() - PictureAt(9 * GST_SECOND));
}

TEST_P(DemuxSeek, KeyUnitTrickModesSendKeyFramesOnlyForwardAndBackward) {
    // Also used for the backward seek below; the sign of the rate gives the direction.
    const auto forward = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT |
                                                   GST_SEEK_FLAG_TRICKMODE_KEY_UNITS);
    EXPECT_EQ(SeekAndPlay(Seek(4.0, forward, 100 * GST_MSECOND)), GST_MESSAGE_EOS);
    std::vector<GstClockTime> seen = SeenTimes();
    // With no snap flag, 100 ms goes back to the key frame at 0, so all four appear.
    EXPECT_EQ(seen, (std::vector<GstClockTime>{KeyTime(0), KeyTime(1), KeyTime(2), KeyTime(3)}));
    ExpectPicture(2, PictureAt(KeyTime(2)));

    gst_element_set_state(pipeline_, GST_STATE_PAUSED);
    gst_element_get_state(pipeline_, nullptr, nullptr, kWait);
    // A negative rate plays from stop down to start. The key frame at 9.48 s lies after the 9.3 s
    // stop, so the run begins with slot 2.
    EXPECT_EQ(SeekAndPlay(gst_event_new_seek(-2.0, GST_FORMAT_TIME, forward, GST_SEEK_TYPE_SET, 0,
                                             GST_SEEK_TYPE_SET, static_cast<gint64>(9300 * GST_MSECOND))),
              GST_MESSAGE_EOS);
    seen = SeenTimes();
    EXPECT_EQ(seen, (std::vector<GstClockTime>{KeyTime(2), KeyTime(1), KeyTime(0)}));
    ExpectPicture(0, PictureAt(KeyTime(2)));
}

TEST_P(DemuxSeek, ByWallClockDateAndQueries) {
    // The date of picture 30 (in the third group, after the pause).
    int64_t date_us = 0;
    // Only the date is wanted, so the time pointer is null; the index gives microseconds and the
    // wzdate format takes nanoseconds.
    ASSERT_EQ(WZIX_PictureTime(index_, 0, 30, nullptr, &date_us), 0);
    const GstFormat date = gst_format_get_by_nick("wzdate");  // registered by the element
    ASSERT_NE(date, GST_FORMAT_UNDEFINED);
    gint64 time = -1;
    ASSERT_TRUE(gst_element_query_convert(demux_, date, static_cast<gint64>(date_us) * 1000, GST_FORMAT_TIME, &time));
    EXPECT_EQ(static_cast<GstClockTime>(time), times_[30]);
    gint64 back = -1;
    // Converting the time back must return the same date, to the nanosecond.
    ASSERT_TRUE(gst_element_query_convert(demux_, GST_FORMAT_TIME, time, date, &back));
    EXPECT_EQ(back, static_cast<gint64>(date_us) * 1000);

    const auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
    Forget();
    // The start is given as a date, yet the pictures are checked on the timeline: from picture 30
    // on, 43 - 30 = 13 are due.
    EXPECT_TRUE(gst_element_send_event(pipeline_, gst_event_new_seek(1.0, date, flags, GST_SEEK_TYPE_SET,
                                                                     static_cast<gint64>(date_us) * 1000,
                                                                     GST_SEEK_TYPE_NONE, -1)));
    EXPECT_EQ(Play(), GST_MESSAGE_EOS);
    const std::vector<GstClockTime> seen = SeenTimes();
    ASSERT_EQ(seen.size(), library_.size() - 30);
    ExpectPicture(0, 30);

    int64_t duration_us = 0;
    ASSERT_EQ(WZIX_Duration(index_, &duration_us), 0);
    gint64 duration = -1;
    EXPECT_TRUE(gst_element_query_duration(pipeline_, GST_FORMAT_TIME, &duration));
    // The demuxer's duration has to equal the index's exactly, and the seekable range below must
    // span it from 0.
    EXPECT_EQ(duration, duration_us * 1000);
    GstQuery* q = gst_query_new_seeking(GST_FORMAT_TIME);
    ASSERT_TRUE(gst_element_query(demux_, q));
    gboolean seekable = FALSE;
    gint64 start = -1, end = -1;
    gst_query_parse_seeking(q, nullptr, &seekable, &start, &end);
    gst_query_unref(q);
    EXPECT_TRUE(seekable);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, duration);
}

TEST_P(DemuxSeek, StartTimeAndStartDateStartTheFirstSegmentThere) {
    const GstClockTime target = 9250 * GST_MSECOND;
    // No seek is sent: the property alone, in nanoseconds (9250000000), sets where playback
    // starts. That time falls in picture 30, at 9240 ms.
    Open("start-time=" + std::to_string(target));
    Forget();  // the prerolled picture comes again when playing
    EXPECT_EQ(Play(), GST_MESSAGE_EOS);
    EXPECT_EQ(SeenTimes().size(), library_.size() - PictureAt(target));
    ExpectPicture(0, PictureAt(target));

    int64_t date_us = 0;  // of picture 30
    ASSERT_EQ(WZIX_PictureTime(index_, 0, 30, nullptr, &date_us), 0);
    // The same start given as a date, also in nanoseconds, so again 13 pictures are due.
    Open("start-date=" + std::to_string(date_us * 1000));
    Forget();
    EXPECT_EQ(Play(), GST_MESSAGE_EOS);
    EXPECT_EQ(SeenTimes().size(), library_.size() - 30);
    ExpectPicture(0, 30);
}

TEST_P(DemuxSeek, PushModeSeeksUpstreamInBytesToTheKeyFramesThatArrived) {
    Open("", true);
    EXPECT_EQ(Play(), GST_MESSAGE_EOS);  // the whole recording has arrived once
    // Targets go forward and then back to 0, so the byte seeks run in both directions.
    const GstClockTime targets[] = {150 * GST_MSECOND, 700 * GST_MSECOND, 9250 * GST_MSECOND, 0};
    for (const GstClockTime t : targets) {
        SCOPED_TRACE("target " + std::to_string(t / GST_MSECOND) + " ms");
        const auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
        // Here the pipeline is still PLAYING at EOS; the flush takes it out of that state.
        EXPECT_EQ(SeekAndPlay(Seek(1.0, flags, t)), GST_MESSAGE_EOS);
        const size_t expected = PictureAt(t);
        // Push mode is held to the same exact count as pull mode.
        EXPECT_EQ(SeenTimes().size(), library_.size() - expected);
        ExpectPicture(0, expected);
    }
    const auto key_unit = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SNAP_AFTER);
    EXPECT_EQ(SeekAndPlay(Seek(1.0, key_unit, 300 * GST_MSECOND)), GST_MESSAGE_EOS);
    const std::vector<GstClockTime> seen = SeenTimes();
    ASSERT_FALSE(seen.empty());
    // The first key frame after 300 ms is slot 1, at 480 ms.
    EXPECT_EQ(seen[0], KeyTime(1));
    GstQuery* q = gst_query_new_seeking(GST_FORMAT_TIME);
    ASSERT_TRUE(gst_element_query(demux_, q));
    gboolean seekable = FALSE;
    gst_query_parse_seeking(q, nullptr, &seekable, nullptr, nullptr);
    gst_query_unref(q);
    EXPECT_TRUE(seekable);
}

// GoogleTest needs a distinct name per case; codec, B frames, format and the suffix tell these
// apart.
std::string Name(const ::testing::TestParamInfo<Stream>& info) {
    const Stream& c = info.param;
    return StreamName(c.codec, c.b_frames, c.format) + (c.open_groups ? "_open" : "");
}

// Values follow Stream's field order, with the format before the B frames, unlike SmallRecording's
// parameters. Together they cover each format and both codecs, with open groups in the MPEG-4
// case.
INSTANTIATE_TEST_SUITE_P(BothCodecs, DemuxSeek,
                         ::testing::Values(Stream{samplegen::Codec::H264, writer::Format::Standard, 2, false},
                                           Stream{samplegen::Codec::Mpeg4, writer::Format::New, 2, true},
                                           Stream{samplegen::Codec::H264, writer::Format::Avs, 0, false}),
                         Name);

}  // namespace
}  // namespace wz::gst_test
