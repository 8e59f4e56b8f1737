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
#define DEC_PLAY_PACED 0u     /* paced at the stream's frame rate */
#define DEC_PLAY_PACED_ALT 1u /* the same as DEC_PLAY_PACED */
#define DEC_PLAY_LIVE 2u      /* live: adaptive period, sound dropped when its queue is full */

/* Reset modes (dec_reset). */
#define DEC_RESET_ALL 0u        /* flush queues and parser, keep the format, accept input */
#define DEC_RESET_PICTURES 1u   /* flush the picture queue */
#define DEC_RESET_HALT 2u       /* flush and stop: releases a blocked dec_write; input ignored */
#define DEC_RESET_SOUND 3u      /* flush the sound queue */
#define DEC_RESET_ALL_FORMAT 4u /* as DEC_RESET_ALL, and the format is recognised afresh */

/* dec_ctrl commands; the argument's type is given for each. */
#define DEC_CTRL_GET_FRAME_RATE 1      /* uint32_t out */
#define DEC_CTRL_SNAPSHOT_NEWEST 2     /* snapshot record out; result 1 copied, 0 not */
#define DEC_CTRL_GET_PICTURE_QUEUED 3  /* uint32_t out, retained picture included: 0 before
                                          anything was queued, then never below 1 */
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
#define DEC_CTRL_GET_SOUND_QUEUED 14   /* uint32_t out, retained block included (as 3) */
#define DEC_CTRL_SET_BITRATE_HINT 15   /* uint32_t in: bits per second */
#define DEC_CTRL_GET_BITRATE 16        /* uint32_t out: bits in the last second of stream */

/* Additions of this library, numbered apart from the commands above (numbers the library
 * does not know, 0 and 17 among them, still give -1):
 *
 * DEC_CTRL_END_OF_INPUT, no argument: the input has ended. The delayed pictures of the
 *   video decoder that decoded last (a B-frame stream's last pictures, held back for
 *   reordering), whatever records came after them, are decoded and queued or delivered
 *   like any other; result: how many. Call it after the last dec_write (it may wait, as
 *   dec_write does, for room in the queue); called from another thread while a dec_write
 *   runs, it waits until that dec_write has returned. From inside the callback of a
 *   dec_write it drains nothing (result 0). A later dec_write goes on as usual.
 * DEC_CTRL_WAIT_DELIVERED, uint32_t in: a timeout in ms. Waits (10 ms polls) until every
 *   queued picture and sound block has been handed to the callback; result 1 when they
 *   were, 0 when the timeout ran out first, the instance was halted, or what was queued
 *   last was thrown away (dec_stop, dec_reset) instead of delivered. Playback must be
 *   started and not paused for anything to be delivered. Call it before dec_close, which
 *   drops whatever is still queued.
 * DEC_CTRL_GET_UNDELIVERED, two uint32_t out: pictures, then sound blocks queued and not
 *   yet delivered. Unlike commands 3 and 14, the last delivered (retained) entry is not
 *   counted, so both reach 0 once everything was delivered. */
#define DEC_CTRL_END_OF_INPUT 0x1000
#define DEC_CTRL_WAIT_DELIVERED 0x1001
#define DEC_CTRL_GET_UNDELIVERED 0x1002

/* Snapshot record filled by DEC_CTRL_SNAPSHOT_*: width and height (0 when nothing was
 * copied), then the I420 picture. Provide 8 + width * height * 3 / 2 bytes for the largest
 * picture expected, at most DEC_SNAPSHOT_MAX_BYTES: a picture that does not fit that many
 * bytes is never copied (result 0, width and height 0). */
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
 * comes on the instance's sound thread or inside dec_write in direct delivery. Picture
 * calls (null-picture notices included) of one instance never overlap each other, nor do
 * sound calls; a picture call and a sound call of the same instance may run at the same
 * time on two threads. The callee must return promptly and must not call dec_stop or dec_reset on the same
 * instance from inside the callback. It may call dec_close on it: the instance stops
 * delivering, every later call on the handle returns -1 (on this thread too), and the close
 * returns at once; the instance is freed by the library once the callback has returned and
 * every call still running on the handle has ended. */
typedef void(WZDEC_CALLBACK* DecCallback)(uintptr_t user, uint8_t* data, uint32_t bytes,
                                          uint32_t type, uint32_t a, uint32_t b, uint32_t zero);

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

/* ---- Playback functions ---------------------------------------------------------------
 *
 * Results: 0 (or the value a function names) for success, -1 for failure. A handle is the
 * opaque value dec_open stored; it is valid until its dec_close. Every function that takes a
 * handle first looks it up among the open instances and returns -1 for one that is not there
 * (never opened, already closed, or NULL), without touching anything. Up to 128 instances
 * can be open at once in one process.
 *
 * Threads: any function may be called from any thread. Calls on one instance are not
 * serialised against each other by the library: feed an instance from one thread at a time.
 * Controls (start, stop, pause, step, rate, reset, ctrl) may be called while another thread
 * is inside dec_write. A handle may be closed while other threads are inside calls on it:
 * dec_close halts the instance, so that a dec_write waiting for queue room or a dec_step_go
 * waiting for a picture returns, waits until every call that had begun on the handle has
 * ended, and frees the instance only then; a call that begins after the close returns -1.
 *
 * The library binds its two outside libraries, libdllh264.so and libDllMonitor.so
 * (dllh264.dll and DllMonitor.dll on Windows), from its own folder when it is loaded; when
 * one is missing the process ends with exit status 1. Instances still open when the library
 * is unloaded (or the process exits) are closed then.
 *
 * A minimal client (error handling left out):
 *
 *     static void WZDEC_CALLBACK on_output(uintptr_t user, uint8_t *data, uint32_t bytes,
 *                                          uint32_t type, uint32_t a, uint32_t b, uint32_t zero)
 *     {
 *         if (type == DEC_CALLBACK_PICTURE && data != NULL)
 *             show_i420((struct screen *)user, data, a, b);   // a x b, bytes = a*b*3/2
 *         else if (type == DEC_CALLBACK_SOUND)
 *             play_pcm((struct screen *)user, data, bytes, a, b); // a bits, b Hz
 *     }
 *
 *     DecOpenParam param = {0};
 *     void *port = NULL;                       // must hold NULL before dec_open
 *     param.user = (uintptr_t)my_screen;
 *     param.callback = on_output;
 *     param.picture_buffers = 8;
 *     param.play_mode = DEC_PLAY_PACED;
 *     if (dec_open(&param, &port) == 0) {
 *         uint32_t on = 1;
 *         dec_ctrl(port, DEC_CTRL_SET_AUDIO, &on);  // sound is not decoded until enabled
 *         dec_start(port);
 *         while ((n = read(fd, chunk, sizeof chunk)) > 0)
 *             dec_write(port, chunk, (uint32_t)n);  // blocks while the queues are full
 *         dec_close(port);
 *     }
 */

/* Opens a playback instance with *param (read during the call only) and stores its handle in
 * *handle, which must hold NULL. The instance starts paused at 352 x 288, 25 frames per
 * second; the first decoded picture is delivered at once, the rest wait for dec_start.
 * Returns -1, leaving *handle unchanged, for a NULL param or handle, a *handle that is not
 * NULL, a NULL callback, fewer than 2 picture buffers, 128 instances already open, or when
 * the instance cannot be set up. */
WZ_API int WZDEC_CALL dec_open(DecOpenParam* param, void** handle);

/* Stops the instance's timer and sound thread, releases everything it owns and forgets the
 * handle, after the calls still running on it have ended (see Threads below). No callback
 * for it runs after the return, except when called from inside the instance's own callback
 * (see DecCallback): then the instance is freed after that callback returns. Always 0, also
 * for an unknown handle or one already closed. */
WZ_API int WZDEC_CALL dec_close(void* handle);

/* Feeds bytes of the stream, in chunks of any size, read in place during the call (only the
 * record dec_GetFrameInfo returns may still point into them afterwards). The chunk is never
 * written: read-only memory will do, and several instances may read one chunk at once. Every complete frame is
 * decoded in the calling thread before the call returns; when the picture or sound queue is full
 * the call waits (10 ms polls) until playback frees a buffer, or until dec_reset(handle,
 * DEC_RESET_HALT) from another thread. Returns 0, or -1 for an unknown handle, a NULL data pointer
 * or a length of 0. */
WZ_API int WZDEC_CALL dec_write(void* handle, uint8_t* data, uint32_t length);

/* Starts (or resumes) paced delivery: unpauses and starts the frame timer. 0, or -1. */
WZ_API int WZDEC_CALL dec_start(void* handle);
/* Stops the frame timer and the sound thread and drops idle queued output; the pause state
 * and input are left as they are. 0, or -1. */
WZ_API int WZDEC_CALL dec_stop(void* handle);
/* Pauses picture delivery; dec_start resumes. 0, or -1. */
WZ_API int WZDEC_CALL dec_pause(void* handle);
/* Accepted for compatibility; changes nothing. 0, or -1 for an unknown handle. */
WZ_API int WZDEC_CALL dec_step_mode(void* handle, uint32_t mode);
/* Pauses and delivers the next queued picture from the calling thread (the callback runs
 * inside this call). 0 when a picture was delivered, -1 when none came within ~200 ms or
 * for an unknown handle. */
WZ_API int WZDEC_CALL dec_step_go(void* handle);
/* Sets the play rate in 25ths of normal speed (25 normal, 50 double, 12 about half).
 * -1, with the rate unchanged, when frame rate x rate / 25 falls outside 1 to 250 ticks per
 * second (rate 0 included), or for an unknown handle. */
WZ_API int WZDEC_CALL dec_change_rate(void* handle, uint32_t rate);
/* Flushes by mode (DEC_RESET_*); the last picture stays available to the snapshot
 * commands. DEC_RESET_HALT frees a dec_write blocked in another thread and makes later
 * writes return at once until dec_start or DEC_RESET_ALL / DEC_RESET_ALL_FORMAT.
 * 0, or -1 for an unknown handle. */
WZ_API int WZDEC_CALL dec_reset(void* handle, uint32_t mode);
/* Control command (DEC_CTRL_*) with its argument as listed at the constants; the argument
 * is read or written during the call only. Returns the command's result, or -1 for an
 * unknown handle, an unknown command, or a NULL argument where one is read or written
 * (commands 3 and 14 then store nothing and return 0, command 10 returns 0, the snapshot
 * commands return 0). */
WZ_API int WZDEC_CALL dec_ctrl(void* handle, int command, void* argument);
/* Stores in *frame the address of the frame record the last dec_write took from its
 * parser. The record belongs to the instance and is valid until the next dec_write or
 * dec_reset on it; its payload may point into the bytes of the last dec_write, which must
 * then stay untouched while the record is read. -1, *frame unchanged, for an unknown handle, a NULL
 * frame, or when the last dec_write took every parsed frame (there is no current one). */
WZ_API int WZDEC_CALL dec_GetFrameInfo(void* handle, WZ_FRAME_INFO** frame);

/* Stores 528, 1284 and 6 (NULL pointers are skipped). Always 0. */
WZ_API int WZDEC_CALL dec_version(uint32_t* major, uint32_t* minor, uint32_t* build);
/* Three lines separated by line feeds: title with the version, author, release date. A
 * constant of the library: never free it; valid while the library is loaded. */
WZ_API const char* WZDEC_CALL dec_description(void);

/* Accepted for compatibility; do nothing. The handle functions return 0 for an open handle
 * and -1 otherwise; their further arguments, if any, are ignored. */
WZ_API int WZDEC_CALL dec_status(void* handle, ...);
WZ_API int WZDEC_CALL dec_adjust_color(void* handle, ...);
WZ_API int WZDEC_CALL dec_enable_filter(void* handle, ...);
WZ_API int WZDEC_CALL dec_print_msg(void);
WZ_API int WZDEC_CALL dec_parse_file(void);

#ifdef __cplusplus
}
#endif

#endif
