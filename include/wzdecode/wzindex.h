/* wzdecode timeline and key-frame index: one presentation time and one wall-clock date for
 * every picture of a stream, and the stream's key frames with their byte offsets, for
 * seeking. Additions of this library, beside the parser (wzsp.h) and playback (wzdec.h)
 * APIs; they read no files: the caller owns the I/O and feeds chunks. */
#ifndef WZDECODE_WZINDEX_H
#define WZDECODE_WZINDEX_H

#include <stddef.h>
#include <stdint.h>

#include "wzdefs.h"
#include "wzsp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Plain, undecorated names with the caller-cleans convention, as the playback functions. */
#define WZIX_CALL WZDEC_CALL

/* The timeline rule
 *
 * Pictures are counted in display order at the stream's frame rate, starting at the first
 * valid video key frame (time 0, date = that key frame's header date). B-frame streams are
 * put in display order by the codec's own picture order (H.264: picture order count;
 * MPEG-4 Part 2: B-VOPs are shown before the reference VOP they follow in decode order).
 *
 * Every later key frame compares its header date D (whole seconds) with the counted date C
 * of its position:
 *   - D >= C + 2 s (the recording paused and resumed): both the time and the date jump
 *     ahead by D - C; the key frame's date becomes D;
 *   - D earlier than the whole second of C (the clock was set back): the date becomes D,
 *     the time goes on counting;
 *   - otherwise both go on counting (header dates are whole seconds, so D trails C by up to
 *     one second in a steady stream).
 * Times are therefore strictly increasing; dates follow the stream's clock.
 *
 * Damaged pictures keep their places: an invalid record whose header said it is a video
 * frame counts as the picture it held, and the frames a gap in the frames' sequence numbers
 * says were lost without a record count too (up to 1024 in a row), so that damage moves no
 * later picture. Their places in display order are the gaps they leave in the codec's own
 * order of the pictures around them (H.264 picture order counts, MPEG-4 VOP times); where
 * that order cannot be read, the kind decides (a B frame is shown before the reference
 * before it). They are counted, never given out: WZIX_PICTURE.number goes past them.
 *
 * A key frame's group is the key frame and the pictures shown after it up to the next key
 * frame. Every picture's time and date are its key frame's (rounded down to microseconds)
 * plus its display distance from the key frame at the key frame's frame rate, rounded down;
 * the next key frame's counted date C is reckoned the same way. A frame rate of 0 is taken
 * as 25 frames per second.
 *
 * Worked example, 25 frames per second, a key frame every 25 pictures:
 *   key frame 0 dated 12:00:00 -> picture 0: 0 ms, 12:00:00.000; picture 1: 40 ms
 *   key frame 25 dated 12:00:01 -> 1000 ms, 12:00:01.000 (C = 12:00:01, goes on counting)
 *   key frame 50 dated 12:00:09 (a pause) -> C = 12:00:02, D >= C + 2 s: 9000 ms,
 *     12:00:09.000, and picture 51 is 9040 ms
 *   key frame 75 dated 11:59:00 (clock set back) -> 10000 ms, 11:59:00.000
 *
 * Times are microseconds from the first picture, dates microseconds since
 * 1970-01-01 00:00 UTC of the stream's local date and time as WZ_FRAME_INFO.timestamp
 * converts it (the parser's conversion, including its 32-bit wrap). */

/* One picture of the timeline, in display order. */
typedef struct WZIX_PICTURE {
    int64_t time_us;        /* presentation time */
    int64_t date_us;        /* wall-clock date */
    uint32_t number;        /* display position, 0 for the first picture of the timeline */
    uint32_t decode_number; /* position among the valid video records fed, counted from 0
                               (pictures before the first key frame are counted here but are
                               never on the timeline) */
    uint32_t key;           /* 1 for a key frame, 0 otherwise */
    uint32_t frame_rate;    /* frames per second used for this picture */
} WZIX_PICTURE;

/* One video key frame of the index: 32 bytes. */
typedef struct WZIX_KEY_FRAME {
    uint64_t offset;     /* first byte of the frame (magic or start code), counted from the
                            first byte fed to the index, dropped chunks included */
    int64_t time_us;     /* presentation time, rounded down */
    int64_t date_us;     /* wall-clock date, rounded down */
    uint16_t width;      /* pixels */
    uint16_t height;     /* pixels */
    uint8_t encoding;    /* WZ_VIDEO_MPEG4, WZ_VIDEO_H264 or WZ_VIDEO_ENCODING3 */
    uint8_t frame_rate;  /* frames per second of its group (0 in the stream is stored as 25) */
    uint16_t group_pictures; /* pictures of its group (the key frame included), in display
                                order; WZIX_GROUP_OPEN while the group may still grow (the
                                last one before WZIX_Finish), WZIX_GROUP_LONG for 65535 or
                                more */
} WZIX_KEY_FRAME;

#define WZIX_GROUP_OPEN 0u
#define WZIX_GROUP_LONG 65535u

WZ_STATIC_ASSERT(sizeof(WZIX_KEY_FRAME) == 32, "WZIX_KEY_FRAME must be 32 bytes");
WZ_STATIC_ASSERT(offsetof(WZIX_KEY_FRAME, width) == 24, "width offset");
WZ_STATIC_ASSERT(sizeof(WZIX_PICTURE) == 32, "WZIX_PICTURE must be 32 bytes");

/* ---- Timeline: fed parser records, gives every picture's time in display order ---- */

/* Creates a timeline, or returns NULL when it cannot be allocated. */
WZ_API void* WZIX_CALL WZIX_TimelineCreate(void);

/* Feeds one record from WZSP_GetNextFrame, in stream order (every record may be given:
 * audio, data and invalid records are ignored). The record is read during the call only.
 * Returns 0, or -1 for a NULL handle or record. */
WZ_API int WZIX_CALL WZIX_TimelineAdd(void* timeline, const WZ_FRAME_INFO* record);

/* End of input: the pictures still held for reordering become ready. Returns 0, or -1 for
 * a NULL handle. Records may still be fed afterwards (the stream goes on). */
WZ_API int WZIX_CALL WZIX_TimelineFinish(void* timeline);

/* Fetches the next picture in display order into *out. Returns 1 when one was fetched, 0
 * when none is ready yet (a picture becomes ready once no later record can come before it:
 * at most a few records after it is fed, at the latest at WZIX_TimelineFinish), -1 for a
 * NULL argument. */
WZ_API int WZIX_CALL WZIX_TimelineNext(void* timeline, WZIX_PICTURE* out);

/* Destroys the timeline. Returns 0, or -1 for a NULL handle. */
WZ_API int WZIX_CALL WZIX_TimelineFree(void* timeline);

/* ---- Key-frame index: fed stream chunks like a parser handle ---- */

/* Creates an index with its own parser (about 15 MB of input buffer, as WZSP_Init), or
 * returns NULL when it cannot be allocated. */
WZ_API void* WZIX_CALL WZIX_Create(void);

/* Feeds the next chunk of the stream, of any size (the chunk is only read, during the call
 * only: read-only memory will do). The first bytes are held until they show the stream's
 * format and then parsed as one chunk, so that the index is the same however the stream is
 * cut into chunks. Returns 0 when the chunk was taken or held, -1 for a NULL handle, NULL
 * data, a zero length, when more than 8 MiB came without a recognisable format (the bytes
 * held are given up; they still count for the offsets) or when memory ran out (the index
 * keeps what it had). */
WZ_API int WZIX_CALL WZIX_Input(void* index, uint8_t* data, uint32_t length);

/* End of input: the last pictures are put in order and counted. Returns 0, or -1 for a
 * NULL handle. Call it before the queries below need the stream's end (last date,
 * duration, the last key frames of a B-frame stream). */
WZ_API int WZIX_CALL WZIX_Finish(void* index);

/* Key frames indexed so far (valid video key frames, in stream order). 0 for NULL. */
WZ_API uint32_t WZIX_CALL WZIX_Count(const void* index);

/* Copies key frame number slot (0 .. count - 1) into *out. Returns 0, or -1 for a NULL
 * argument or a slot out of range. */
WZ_API int WZIX_CALL WZIX_Get(const void* index, uint32_t slot, WZIX_KEY_FRAME* out);

/* The slot of the last key frame whose time is at or before time_us (times only grow), or
 * -1 when there is none (an empty index, or a time before the first picture). */
WZ_API int32_t WZIX_CALL WZIX_FindTime(const void* index, int64_t time_us);

/* The slot of the key frame with the latest date at or before date_us (among key frames of
 * equal dates, the last in stream order, so that a clock set back finds the later part),
 * or -1 when none is dated at or before it. */
WZ_API int32_t WZIX_CALL WZIX_FindDate(const void* index, int64_t date_us);

/* Date of the first picture, and of the last picture counted so far (display order).
 * Return 0 with *date_us set, or -1 for a NULL argument or an index without pictures. */
WZ_API int WZIX_CALL WZIX_FirstDate(const void* index, int64_t* date_us);
WZ_API int WZIX_CALL WZIX_LastDate(const void* index, int64_t* date_us);

/* Total duration: the last picture's time plus one picture at its frame rate. Returns 0
 * with *duration_us set, or -1 for a NULL argument or an index without pictures. */
WZ_API int WZIX_CALL WZIX_Duration(const void* index, int64_t* duration_us);

/* Time and date of the picture n places after key frame slot in display order (n = 0 is
 * the key frame itself; past the end of its group the count goes on into the next groups),
 * exactly as the timeline gives them. This is the mapping for a playback client that
 * seeked to the key frame: the n-th picture delivered after the seek is that picture.
 * Either output may be NULL. Returns 0, or -1 for a NULL index or a slot out of range.
 * Past the last picture counted, times go on at the last group's frame rate. */
WZ_API int WZIX_CALL WZIX_PictureTime(const void* index, uint32_t slot, uint32_t n,
                                      int64_t* time_us, int64_t* date_us);

/* Destroys the index. Returns 0, or -1 for a NULL handle. */
WZ_API int WZIX_CALL WZIX_Free(void* index);

/* Seeking a playback instance to time T with the index (examples/seek_stream.c):
 *
 *     int32_t slot = WZIX_FindTime(ix, T);            // key frame at or before T
 *     WZIX_KEY_FRAME k;
 *     WZIX_Get(ix, slot, &k);
 *     dec_reset(dec, DEC_RESET_ALL);                  // drop queued pictures and parser state
 *     fseeko(f, (off_t)k.offset, SEEK_SET);           // write from the key frame on
 *     // in the callback, count the pictures n = 0, 1, ... delivered after the reset; with
 *     // WZIX_PictureTime(ix, slot, n, &t, NULL), keep the latest picture whose t <= T and
 *     // stop at the first whose t > T (or at the end of the stream)
 *
 * The picture kept is the one a full decode from the start shows at T: the latest picture
 * whose time is at or before T. A T inside a recording gap gives the last picture before
 * the gap. The first picture delivered after the reset is the key frame itself, also in
 * streams whose B frames refer across a key frame (open groups): the B pictures that follow
 * the key frame in decode order but are shown before it cannot be decoded after a seek and
 * are not delivered. */

#ifdef __cplusplus
}
#endif

#endif
