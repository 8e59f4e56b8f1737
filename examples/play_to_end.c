/* The README's playback example as a program: plays a stream file at its own pace through
 * the frame timer and the sound thread, says when the input has ended, waits until every
 * picture and sound block has been delivered, then closes.
 *
 *     play_to_end FILE [PICTURES SOUND_BYTES]
 *
 * Prints what the callback received. With the two numbers, exit status 0 only when exactly
 * that many pictures and sound bytes came. */
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>

#include <wzdecode/wzdec.h>

static atomic_ulong pictures, sound_bytes;

static void WZDEC_CALLBACK on_output(uintptr_t user, uint8_t* data, uint32_t bytes, uint32_t type,
                                     uint32_t a, uint32_t b, uint32_t zero) {
    (void)user, (void)a, (void)b, (void)zero;
    if (type == DEC_CALLBACK_PICTURE && data) atomic_fetch_add(&pictures, 1); /* a x b I420 */
    if (type == DEC_CALLBACK_SOUND) atomic_fetch_add(&sound_bytes, bytes);   /* a bits, b Hz */
}

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        fprintf(stderr, "usage: play_to_end FILE [PICTURES SOUND_BYTES]\n");
        return 2;
    }
    FILE* f = fopen(argv[1], "rb");
    if (f == NULL) {
        perror(argv[1]);
        return 1;
    }
    DecOpenParam p = {0};
    p.callback = on_output;
    p.picture_buffers = 8;
    void* dec = NULL; /* must hold NULL */
    if (dec_open(&p, &dec) != 0) {
        fclose(f);
        return 1;
    }
    uint32_t on = 1;
    dec_ctrl(dec, DEC_CTRL_SET_AUDIO, &on); /* sound is off until asked for */
    dec_start(dec);
    static uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        dec_write(dec, buf, (uint32_t)n); /* held back by full queues: paced to real time */
    fclose(f);
    dec_ctrl(dec, DEC_CTRL_END_OF_INPUT, NULL); /* the decoder's last pictures are queued */
    uint32_t timeout_ms = 10000;
    const int delivered = dec_ctrl(dec, DEC_CTRL_WAIT_DELIVERED, &timeout_ms);
    dec_close(dec);

    const unsigned long got_pictures = atomic_load(&pictures);
    const unsigned long got_sound = atomic_load(&sound_bytes);
    printf("pictures %lu, sound %lu bytes%s\n", got_pictures, got_sound,
           delivered == 1 ? "" : " (timed out)");
    if (argc == 4) {
        return got_pictures == strtoul(argv[2], NULL, 10) && got_sound == strtoul(argv[3], NULL, 10)
                   ? 0
                   : 1;
    }
    return delivered == 1 ? 0 : 1;
}
