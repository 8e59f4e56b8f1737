/* A minimal client of the playback API: decodes a stream file through one playback
 * instance and counts the pictures and sound blocks its callback receives.
 *
 *     play_stream FILE
 *
 * Direct delivery hands every picture and sound block over from inside dec_write, so the
 * file is decoded as fast as it can be, without the frame timer. Exit status 0 when at
 * least one picture came. */
#include <stdatomic.h>
#include <stdio.h>

#include <wzdecode/wzdec.h>

struct counts {
    atomic_ulong pictures;
    atomic_ulong empty;
    atomic_ulong sound_bytes;
    atomic_uint width, height;
};

static void WZDEC_CALLBACK on_output(uintptr_t user, uint8_t* data, uint32_t bytes, uint32_t type,
                                     uint32_t a, uint32_t b, uint32_t zero) {
    struct counts* c = (struct counts*)user;
    (void)zero;
    if (type == DEC_CALLBACK_PICTURE && data != NULL) { /* I420, a x b, bytes = a*b*3/2 */
        atomic_fetch_add(&c->pictures, 1);
        atomic_store(&c->width, a);
        atomic_store(&c->height, b);
    } else if (type == DEC_CALLBACK_PICTURE) { /* a frame that gave no picture */
        atomic_fetch_add(&c->empty, 1);
    } else if (type == DEC_CALLBACK_SOUND) { /* PCM, a bits per sample, b Hz */
        atomic_fetch_add(&c->sound_bytes, bytes);
    }
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: play_stream FILE\n");
        return 2;
    }
    FILE* file = fopen(argv[1], "rb");
    if (file == NULL) {
        perror(argv[1]);
        return 1;
    }
    static struct counts counts; /* zero-initialised */
    DecOpenParam param = {0};
    param.user = (uintptr_t)&counts;
    param.callback = on_output;
    param.picture_buffers = 8;
    param.play_mode = DEC_PLAY_PACED;
    param.direct_delivery = 1;
    void* port = NULL;
    if (dec_open(&param, &port) != 0) {
        fprintf(stderr, "dec_open failed\n");
        fclose(file);
        return 1;
    }
    uint32_t on = 1;
    dec_ctrl(port, DEC_CTRL_SET_AUDIO, &on); /* sound is off until switched on */
    dec_start(port);
    static uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) dec_write(port, chunk, (uint32_t)n);
    fclose(file);
    dec_close(port); /* no callback runs after this */

    printf("pictures %lu (%ux%u), frames without a picture %lu, sound %lu bytes\n",
           (unsigned long)atomic_load(&counts.pictures), atomic_load(&counts.width),
           atomic_load(&counts.height), (unsigned long)atomic_load(&counts.empty),
           (unsigned long)atomic_load(&counts.sound_bytes));
    return atomic_load(&counts.pictures) > 0 ? 0 : 1;
}
