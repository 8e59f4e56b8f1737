/* The reference for the Python package's tests: a stream file fed to a direct-delivery
 * playback instance through the public C API in chunks of a given size, every delivered
 * picture and sound block written out as it came.
 *   delivery_dump FILE CHUNK PICTURES.raw SOUND.raw
 * PICTURES.raw: per picture, width and height (uint32 little-endian) and the I420 bytes.
 * SOUND.raw: the PCM bytes of every sound block, in order. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <wzdecode/wzdec.h>

struct outputs {
    FILE* pictures;
    FILE* sound;
};

static void put_u32(FILE* f, uint32_t v) {
    const uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    fwrite(b, 1, 4, f);
}

static void WZDEC_CALLBACK on_output(uintptr_t user, uint8_t* data, uint32_t bytes, uint32_t type,
                                     uint32_t a, uint32_t b, uint32_t zero) {
    struct outputs* out = (struct outputs*)user;
    (void)zero;
    if (type == DEC_CALLBACK_PICTURE && data != NULL && a > 0 && b > 0) {
        put_u32(out->pictures, a);
        put_u32(out->pictures, b);
        fwrite(data, 1, (size_t)a * b * 3 / 2, out->pictures);
    } else if (type == DEC_CALLBACK_SOUND && data != NULL) {
        fwrite(data, 1, bytes, out->sound);
    }
}

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: delivery_dump FILE CHUNK PICTURES.raw SOUND.raw\n");
        return 2;
    }
    const long chunk = strtol(argv[2], NULL, 10);
    FILE* in = fopen(argv[1], "rb");
    struct outputs out = {fopen(argv[3], "wb"), fopen(argv[4], "wb")};
    uint8_t* buffer = chunk > 0 ? malloc((size_t)chunk) : NULL;
    if (!in || !out.pictures || !out.sound || !buffer) {
        fprintf(stderr, "delivery_dump: cannot open the files\n");
        return 1;
    }
    DecOpenParam param = {0};
    param.user = (uintptr_t)&out;
    param.callback = on_output;
    param.picture_buffers = 2;
    param.direct_delivery = 1;
    void* dec = NULL;
    if (dec_open(&param, &dec) != 0) return 1;
    uint32_t on = 1;
    dec_ctrl(dec, DEC_CTRL_SET_AUDIO, &on);
    dec_start(dec);
    size_t n;
    while ((n = fread(buffer, 1, (size_t)chunk, in)) > 0) dec_write(dec, buffer, (uint32_t)n);
    dec_ctrl(dec, DEC_CTRL_END_OF_INPUT, NULL);
    dec_close(dec);
    free(buffer);
    fclose(in);
    return fclose(out.pictures) == 0 && fclose(out.sound) == 0 ? 0 : 1;
}
