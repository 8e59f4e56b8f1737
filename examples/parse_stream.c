/* A minimal client of the stream parser API: counts the records of a stream file by kind.
 *
 *     parse_stream FILE
 *
 * Exit status 0 when the file holds a recognisable stream, 1 otherwise. */
#include <stdio.h>

#include <wzdecode/wzsp.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: parse_stream FILE\n");
        return 2;
    }
    FILE* file = fopen(argv[1], "rb");
    if (file == NULL) {
        perror(argv[1]);
        return 1;
    }
    void* parser = WZSP_Init(NULL, 0);
    if (parser == NULL) {
        fclose(file);
        return 1;
    }

    static uint8_t chunk[65536];
    unsigned long video = 0, key = 0, audio = 0, data = 0, invalid = 0, payload_bytes = 0;
    int recognised = 0;
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) {
        if (WZSP_InputData(parser, chunk, (uint32_t)n) != 0)
            continue; /* no format recognised yet: the chunk was dropped */
        recognised = 1;
        /* The records, and the bytes they point to, are valid until the next input. */
        WZ_FRAME_INFO* f;
        while ((f = WZSP_GetNextFrame(parser)) != NULL) {
            if (f->payload_length == 0) { /* a damaged frame: skip it */
                invalid++;
                continue;
            }
            payload_bytes += f->payload_length;
            if (f->frame_type == WZ_FRAME_VIDEO) {
                video++;
                if (f->frame_subtype == WZ_VIDEO_KEY) {
                    key++;
                    if (key == 1)
                        printf("first key frame: %ux%u at %u fps, %04u-%02u-%02u %02u:%02u:%02u\n",
                               (unsigned)f->width, (unsigned)f->height, (unsigned)f->frame_rate,
                               (unsigned)f->year, (unsigned)f->month, (unsigned)f->day,
                               (unsigned)f->hour, (unsigned)f->minute, (unsigned)f->second);
                }
            } else if (f->frame_type == WZ_FRAME_AUDIO) {
                audio++;
            } else {
                data++;
            }
        }
    }
    fclose(file);
    WZSP_Free(parser);

    printf("video %lu (key %lu), audio %lu, data %lu, invalid %lu, %lu payload bytes\n", video, key,
           audio, data, invalid, payload_bytes);
    return recognised && video + audio + data > 0 ? 0 : 1;
}
