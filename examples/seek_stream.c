/* Seeking with the key-frame index: finds the picture a player shows at a given time, by
 * decoding from the key frame at or before it instead of from the start.
 *
 *     seek_stream FILE SECONDS [OUT.i420]
 *
 * 1. Index the file (WZIX_Input over its bytes).
 * 2. Find the key frame at or before the time; reset the playback instance; write the
 *    stream from the key frame's byte offset on.
 * 3. Count the pictures delivered after the reset: the n-th is at WZIX_PictureTime(slot, n).
 *    Keep the latest whose time is at or before the target: that picture is the one a full
 *    decode from the start shows at that time.
 * Prints the picture's number, time and date; writes it as raw I420 when OUT is given. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <wzdecode/wzdec.h>
#include <wzdecode/wzindex.h>

struct seek {
    void* index;
    uint32_t slot;
    int64_t target_us;
    uint32_t delivered;  /* pictures since the reset */
    int done;            /* a picture past the target came */
    uint8_t* kept;       /* the latest picture at or before the target */
    uint32_t kept_bytes, kept_number, width, height;
    int64_t kept_time_us, kept_date_us;
};

/* With direct delivery, called from inside dec_write and the end-of-input command. */
static void WZDEC_CALLBACK on_output(uintptr_t user, uint8_t* data, uint32_t bytes, uint32_t type,
                                     uint32_t a, uint32_t b, uint32_t zero) {
    struct seek* s = (struct seek*)user;
    (void)zero;
    if (type != DEC_CALLBACK_PICTURE || data == NULL || s->done) return;
    int64_t t, d;
    WZIX_PictureTime(s->index, s->slot, s->delivered, &t, &d);
    if (t > s->target_us) {
        s->done = 1;
        return;
    }
    uint8_t* copy = realloc(s->kept, bytes);
    if (copy == NULL) return;
    memcpy(copy, data, bytes);
    s->kept = copy;
    s->kept_bytes = bytes;
    s->kept_number = s->delivered++;
    s->kept_time_us = t;
    s->kept_date_us = d;
    s->width = a;
    s->height = b;
}

static uint8_t* read_file(const char* path, size_t* size) {
    FILE* f = fopen(path, "rb");
    if (f == NULL) return NULL;
    uint8_t* bytes = NULL;
    size_t n = 0, cap = 0, got;
    do {
        if (n == cap) {
            cap = cap ? cap * 2 : 1 << 20;
            uint8_t* grown = realloc(bytes, cap);
            if (grown == NULL) break;
            bytes = grown;
        }
        got = fread(bytes + n, 1, cap - n, f);
        n += got;
    } while (got > 0);
    fclose(f);
    *size = n;
    return bytes;
}

/* Writes bytes[from..] in chunks. */
static void write_from(void* dec, uint8_t* bytes, size_t size, size_t from) {
    for (size_t at = from; at < size; at += 65536) {
        const size_t n = size - at < 65536 ? size - at : 65536;
        dec_write(dec, bytes + at, (uint32_t)n);
    }
}

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: seek_stream FILE SECONDS [OUT.i420]\n");
        return 2;
    }
    size_t size = 0;
    uint8_t* bytes = read_file(argv[1], &size);
    if (bytes == NULL || size == 0) {
        fprintf(stderr, "%s: cannot read\n", argv[1]);
        return 1;
    }
    static struct seek s; /* zero-initialised */
    s.target_us = (int64_t)(atof(argv[2]) * 1e6);

    /* 1. The index: fed like a parser handle; Finish once the stream has ended. */
    s.index = WZIX_Create();
    for (size_t at = 0; at < size; at += 65536)
        WZIX_Input(s.index, bytes + at, (uint32_t)(size - at < 65536 ? size - at : 65536));
    WZIX_Finish(s.index);
    const int32_t slot = WZIX_FindTime(s.index, s.target_us);
    WZIX_KEY_FRAME key;
    if (slot < 0 || WZIX_Get(s.index, (uint32_t)slot, &key) != 0) {
        fprintf(stderr, "no picture at %s s\n", argv[2]);
        return 1;
    }
    s.slot = (uint32_t)slot;

    /* 2. Playback with direct delivery (every picture from inside dec_write). */
    DecOpenParam p = {0};
    p.callback = on_output;
    p.user = (uintptr_t)&s;
    p.picture_buffers = 4;
    p.direct_delivery = 1;
    void* dec = NULL;
    if (dec_open(&p, &dec) != 0) return 1;
    dec_start(dec);
    dec_reset(dec, DEC_RESET_ALL); /* what a player does before writing from elsewhere */
    write_from(dec, bytes, size, (size_t)key.offset);
    dec_ctrl(dec, DEC_CTRL_END_OF_INPUT, NULL); /* the last pictures, when T is near the end */
    dec_close(dec);

    /* 3. The picture shown at the target. */
    int status = 1;
    if (s.kept != NULL) {
        printf("picture %u after key frame %d (offset %llu): %lld ms, date %lld ms, %ux%u\n",
               s.kept_number, slot, (unsigned long long)key.offset,
               (long long)(s.kept_time_us / 1000), (long long)(s.kept_date_us / 1000), s.width,
               s.height);
        status = 0;
        if (argc == 4) {
            FILE* out = fopen(argv[3], "wb");
            if (out == NULL || fwrite(s.kept, 1, s.kept_bytes, out) != s.kept_bytes) status = 1;
            if (out != NULL) fclose(out);
        }
    }
    free(s.kept);
    free(bytes);
    WZIX_Free(s.index);
    return status;
}
