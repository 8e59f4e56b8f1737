/* wzdecode playback API: decoded pictures and sound, paced at the stream's frame rate. */
#ifndef WZDECODE_WZDEC_H
#define WZDECODE_WZDEC_H

#include <stddef.h>
#include <stdint.h>

#include "wzdefs.h"
#include "wzsp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Callback types (the `type` argument of DecCallback). */
#define DEC_CALLBACK_PICTURE 1u /* data: I420 picture, a = width, b = height */
#define DEC_CALLBACK_SOUND 2u   /* data: PCM, a = bits per sample, b = sample rate */

/* Play modes (DecOpenParam.play_mode). */
#define DEC_PLAY_PACED 0u      /* paced at the stream's frame rate */
#define DEC_PLAY_PACED_ALT 1u  /* the same as DEC_PLAY_PACED */
#define DEC_PLAY_LIVE 2u       /* live: adaptive period, sound dropped when its queue is full */

/* Reset modes (dec_reset). */
#define DEC_RESET_ALL 0u          /* flush queues and parser, keep the format, accept input */
#define DEC_RESET_PICTURES 1u     /* flush the picture queue */
#define DEC_RESET_HALT 2u         /* flush and stop: releases a blocked dec_write; input ignored */
#define DEC_RESET_SOUND 3u        /* flush the sound queue */
#define DEC_RESET_ALL_FORMAT 4u   /* as DEC_RESET_ALL, and the format is recognised afresh */

/* dec_ctrl commands; the argument's type is given for each. */
#define DEC_CTRL_GET_FRAME_RATE 1      /* uint32_t out */
#define DEC_CTRL_SNAPSHOT_NEWEST 2     /* snapshot record out; result 1 copied, 0 not */
#define DEC_CTRL_GET_PICTURE_QUEUED 3  /* uint32_t out, retained picture included */
#define DEC_CTRL_SET_DISPLAY 4         /* uint32_t in: 0 decode only */
#define DEC_CTRL_SET_VIDEO 5           /* uint32_t in */
#define DEC_CTRL_SET_AUDIO 6           /* uint32_t in */
#define DEC_CTRL_GET_ELAPSED_SECONDS 7 /* no argument; result is the value */
#define DEC_CTRL_GET_PLAY_TIME_MS 8    /* no argument; result is the value */
#define DEC_CTRL_SNAPSHOT_SHOWN 9      /* snapshot record out; result 1 copied, 0 not */
#define DEC_CTRL_GET_DATE 10           /* DEC_DATE out; result 1, or 0 for a NULL pointer */
#define DEC_CTRL_SET_TIME_BASE 11      /* two uint32_t in, low word first: seconds since 1970 */
#define DEC_CTRL_SET_SEEK_TARGET 12    /* uint32_t in: play time in ms; 0 none */
#define DEC_CTRL_SET_TIMER_DELIVERY 13 /* uint32_t in: 0 direct delivery, other timer pacing */
#define DEC_CTRL_GET_SOUND_QUEUED 14   /* uint32_t out, retained block included */
#define DEC_CTRL_SET_BITRATE_HINT 15   /* uint32_t in: bits per second */
#define DEC_CTRL_GET_BITRATE 16        /* uint32_t out: bits in the last second of stream */

/* Snapshot record filled by DEC_CTRL_SNAPSHOT_*: width and height (0 when nothing was
 * copied), then the I420 picture. Provide 8 + width * height * 3 / 2 bytes for the largest
 * picture expected, at most DEC_SNAPSHOT_MAX_BYTES. */
#define DEC_SNAPSHOT_MAX_BYTES (8u + 2560u * 1920u * 3u / 2u)

/* Date record filled by DEC_CTRL_GET_DATE: local time of the current picture. */
typedef struct DEC_DATE {
    uint8_t year_lo, year_hi; /* full year, little-endian */
    uint8_t month, day, hour, minute, second;
} DEC_DATE;

/* The client's callback. Called with a picture (type 1: data is the I420 picture of
 * bytes = width * height * 3 / 2, a = width, b = height), a null-picture notice (data NULL,
 * bytes 0, type 1, a = b = 0: a frame gave no picture), or sound (type 2: PCM bytes,
 * a = bits per sample, b = sample rate). `zero` is always 0. The memory is the library's and
 * is valid only during the call.
 *
 * Threads: pictures come on the instance's timer thread, on the thread of dec_step_go, or
 * on the thread inside dec_write (the first picture, direct delivery, live catch-up); sound
 * comes on the instance's sound thread or inside dec_write in direct delivery. The callee
 * must return promptly and must not call dec_close, dec_stop or dec_reset on the same
 * instance from inside the callback. */
typedef void(WZDEC_CALLBACK* DecCallback)(uintptr_t user, uint8_t* data, uint32_t bytes, uint32_t type,
                                     uint32_t a, uint32_t b, uint32_t zero);

/* The record passed to dec_open. */
typedef struct DecOpenParam {
    uintptr_t user;          /* passed back as the first callback argument */
    DecCallback callback;    /* required */
    int32_t picture_buffers; /* picture queue length, at least 2 */
    uint32_t play_mode;      /* DEC_PLAY_* */
    uint32_t reserved;       /* not read */
    uint8_t direct_delivery; /* non-zero: deliver from dec_write, without the timer */
} DecOpenParam;

#if WZ_TARGET_32BIT
WZ_STATIC_ASSERT(offsetof(DecOpenParam, callback) == 4, "callback offset");
WZ_STATIC_ASSERT(offsetof(DecOpenParam, picture_buffers) == 8, "picture_buffers offset");
WZ_STATIC_ASSERT(offsetof(DecOpenParam, play_mode) == 12, "play_mode offset");
WZ_STATIC_ASSERT(offsetof(DecOpenParam, reserved) == 16, "reserved offset");
WZ_STATIC_ASSERT(offsetof(DecOpenParam, direct_delivery) == 20, "direct_delivery offset");
#endif
WZ_STATIC_ASSERT(sizeof(DEC_DATE) == 7, "DEC_DATE is 7 bytes");

#ifdef __cplusplus
}
#endif

#endif
