/* wzdecode stream parser API: cuts a byte stream into parsed frame records. */
#ifndef WZDECODE_WZSP_H
#define WZDECODE_WZSP_H

#include <stddef.h>
#include <stdint.h>

#include "wzdefs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Values of WZ_FRAME_INFO.frame_type. */
#define WZ_FRAME_VIDEO 1u
#define WZ_FRAME_AUDIO 2u
#define WZ_FRAME_DATA 3u

/* Values of WZ_FRAME_INFO.frame_subtype. */
#define WZ_VIDEO_KEY 0u /* I frame */
#define WZ_VIDEO_P 1u
#define WZ_VIDEO_B 2u
#define WZ_DATA_TEXT 5u  /* payload points at the text, payload_length is its length */
#define WZ_DATA_KIND5 6u /* data record of kind 5 */

/* Values of WZ_FRAME_INFO.encoding for video. Audio records carry the stream's codec code. */
#define WZ_VIDEO_MPEG4 1u
#define WZ_VIDEO_ENCODING3 3u /* parsed, but no decoder exists for it */
#define WZ_VIDEO_H264 4u

/* One parsed frame.
 *
 * Owned by the parser handle that returned it. The record and the bytes its two pointers
 * point to stay valid until the next WZSP_InputData or WZSP_Reset on the same handle. The
 * bytes may lie inside the chunk the caller passed to WZSP_InputData: keep that chunk
 * unchanged until its records have been fetched. The chunk itself is only read, never
 * written (read-only memory will do, and several handles may read one chunk at once); a
 * text record, whose text is followed by a zero byte, is served from the handle's own
 * memory, its frame_start and payload pointing into one copy of the whole frame.
 *
 * payload_length 0 marks an invalid record (a damaged, out-of-sequence or too large
 * frame); such records come out in stream order and must be skipped.
 *
 * Which fields a frame sets depends on its kind: picture size, frame rate, interlace mode
 * and H.264 variant are set on video key frames only, audio fields on audio frames only.
 * Records are pooled and reused without clearing, so a field a frame does not set keeps
 * the value of an earlier frame. */
typedef struct WZ_FRAME_INFO {
    uint8_t* frame_start;    /* first byte of the frame (magic or start code) */
    uint8_t* payload;        /* first byte of the elementary data (video, audio or text) */
    uint32_t frame_length;   /* whole frame as its header announces it */
    uint32_t payload_length; /* bytes at payload; 0 = invalid record */
    uint32_t frame_type;     /* WZ_FRAME_VIDEO, WZ_FRAME_AUDIO, WZ_FRAME_DATA */
    uint32_t frame_subtype;  /* WZ_VIDEO_KEY/P/B, WZ_DATA_TEXT, WZ_DATA_KIND5 */
    uint32_t encoding;       /* video: WZ_VIDEO_*; audio: codec code */
    uint32_t year;           /* local date and time of the frame */
    uint32_t month;
    uint32_t day;
    uint32_t hour;
    uint32_t minute;
    uint32_t second;
    uint32_t timestamp;       /* that local time as seconds since 1970-01-01 UTC, low 32 bits */
    uint32_t frame_rate;      /* frames per second */
    uint32_t width;           /* pixels */
    uint32_t height;          /* pixels */
    uint32_t reserved;        /* set by no parser */
    uint32_t channels;        /* audio channel count */
    uint32_t bits_per_sample; /* 8 or 16 */
    uint32_t sample_rate;     /* samples per second */
    uint32_t interlace_mode;  /* 0 to 7 */
    uint32_t h264_variant;    /* handed to the H.264 decoder with every frame of the stream */
} WZ_FRAME_INFO;

#if WZ_TARGET_32BIT
WZ_STATIC_ASSERT(sizeof(WZ_FRAME_INFO) == 92, "WZ_FRAME_INFO must be 92 bytes on 32-bit targets");
WZ_STATIC_ASSERT(offsetof(WZ_FRAME_INFO, payload) == 4, "payload offset");
WZ_STATIC_ASSERT(offsetof(WZ_FRAME_INFO, frame_length) == 8, "frame_length offset");
WZ_STATIC_ASSERT(offsetof(WZ_FRAME_INFO, encoding) == 24, "encoding offset");
WZ_STATIC_ASSERT(offsetof(WZ_FRAME_INFO, timestamp) == 52, "timestamp offset");
WZ_STATIC_ASSERT(offsetof(WZ_FRAME_INFO, width) == 60, "width offset");
WZ_STATIC_ASSERT(offsetof(WZ_FRAME_INFO, sample_rate) == 80, "sample_rate offset");
WZ_STATIC_ASSERT(offsetof(WZ_FRAME_INFO, h264_variant) == 88, "h264_variant offset");
#endif

/* Accepted for compatibility: the parser works purely by polling and never calls it. */
typedef uint32_t(WZSP_CALL* WZSP_Callback)(void* context, uint32_t a, uint32_t b, uint32_t c,
                                           uint32_t d);

/* Creates a parser handle, or returns NULL when it cannot be allocated. The callback and
 * the user value are not stored. The handle recognises the stream's format by itself from
 * the first chunks that carry a signature. */
WZ_API void* WZSP_CALL WZSP_Init(WZSP_Callback cb, uint32_t user);

/* Feeds the next chunk of the stream, of any size. Returns 0 when the chunk was taken
 * (also when the parser had to drop bytes), -1 for a NULL handle, NULL data, a zero
 * length, or a chunk dropped because no format is recognised yet. Records of the previous
 * call that were not fetched are discarded. The chunk is read in place, never written: keep
 * it unchanged until this call's records have been fetched. */
WZ_API int WZSP_CALL WZSP_InputData(void* handle, uint8_t* data, uint32_t length);

/* Returns the next record of the last chunk in stream order, or NULL when none is left. */
WZ_API WZ_FRAME_INFO* WZSP_CALL WZSP_GetNextFrame(void* handle);

/* Returns the next video key frame, discarding every record before it; NULL when none is
 * left (then every remaining record has been discarded). */
WZ_API WZ_FRAME_INFO* WZSP_CALL WZSP_GetNextKeyFrame(void* handle);

/* Level 0 forgets the format (the next chunk is recognised afresh); level 2 does nothing;
 * any other level drops held bytes and queued records but keeps the format. */
WZ_API void WZSP_CALL WZSP_Reset(void* handle, int level);

/* Destroys the handle and all its records. Returns 0, or -1 for a NULL handle. */
WZ_API int WZSP_CALL WZSP_Free(void* handle);

/* The feed/fetch loop:
 *
 *     void *h = WZSP_Init(NULL, 0);
 *     while ((n = read(fd, buf, sizeof buf)) > 0) {
 *         if (WZSP_InputData(h, buf, (uint32_t)n) != 0) continue;  // no format yet
 *         WZ_FRAME_INFO *f;
 *         while ((f = WZSP_GetNextFrame(h)) != NULL) {
 *             if (f->payload_length == 0) continue;                // damaged frame
 *             use(f->payload, f->payload_length);                  // before the next read
 *         }
 *     }
 *     WZSP_Free(h);
 */

#ifdef __cplusplus
}
#endif

#endif
