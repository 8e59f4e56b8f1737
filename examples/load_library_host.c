/* A Windows host as hosts written for the DLL are: it links nothing of wzdecode, loads
 * wzdecode.dll with LoadLibrary and finds every function with GetProcAddress, the parser's
 * under their decorated callee-cleans names ("_WZSP_Init@8"), the player's under their
 * plain ones. It counts a stream file's records, as parse_stream does, then plays it, as
 * play_stream does, and prints the same lines.
 *
 *     load_library_host FILE
 *
 * Exit status 0 when the file holds a stream and at least one picture came; 3 when the
 * library or one of its functions cannot be found. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdatomic.h>
#include <stdio.h>
#include <string.h>

#include <wzdecode/wzdec.h>
#include <wzdecode/wzsp.h>

/* The library's functions, typed as its headers declare them. */
typedef void*(WZSP_CALL* InitFn)(WZSP_Callback, uint32_t);
typedef int(WZSP_CALL* InputDataFn)(void*, uint8_t*, uint32_t);
typedef WZ_FRAME_INFO*(WZSP_CALL* GetNextFrameFn)(void*);
typedef int(WZSP_CALL* FreeFn)(void*);
typedef int(WZDEC_CALL* OpenFn)(DecOpenParam*, void**);
/* dec_start and dec_close share this signature. */
typedef int(WZDEC_CALL* HandleFn)(void*);
typedef int(WZDEC_CALL* WriteFn)(void*, uint8_t*, uint32_t);
typedef int(WZDEC_CALL* CtrlFn)(void*, int, void*);

/* Filled by bind_library and then passed to parse and play. The pointers lead into the loaded
   module, so none may be called after FreeLibrary. */
struct library {
    InitFn init;
    InputDataFn input_data;
    GetNextFrameFn get_next_frame;
    FreeFn free_parser;
    OpenFn open;
    HandleFn start, close;
    WriteFn write;
    CtrlFn ctrl;
};

/* Looks up one function and stores its address in the pointer variable that function points to.
   Returns 1 on success; on failure it names the missing function, leaves the variable untouched
   and returns 0. */
static int find(HMODULE module, const char* name, void* function) {
    FARPROC address = GetProcAddress(module, name);
    if (address == NULL) {
        fprintf(stderr, "GetProcAddress(%s) failed: %lu\n", name, GetLastError());
        return 0;
    }
    /* Copying the bytes lets one helper fill pointers of every function type without a cast for
       each. The target must be a function pointer, as wide as FARPROC. */
    memcpy(function, &address, sizeof address);
    return 1;
}

static int bind_library(HMODULE module, struct library* l) {
    /* The number behind @ is the size of the arguments in bytes on 32-bit x86: InputData takes two
       pointers and a uint32_t, 3 x 4 = 12. The && chain stops at the first missing name, so later
       members stay unset and the struct must not be used after a 0. */
    return find(module, "_WZSP_Init@8", &l->init) && find(module, "_WZSP_InputData@12", &l->input_data) &&
           find(module, "_WZSP_GetNextFrame@4", &l->get_next_frame) && find(module, "_WZSP_Free@4", &l->free_parser) &&
           find(module, "dec_open", &l->open) && find(module, "dec_start", &l->start) &&
           find(module, "dec_close", &l->close) && find(module, "dec_write", &l->write) &&
           find(module, "dec_ctrl", &l->ctrl);
}

/* parse_stream's count. */
static int parse(const struct library* l, FILE* file) {
    void* parser = l->init(NULL, 0);
    if (parser == NULL) return 0;
    static uint8_t chunk[65536];
    unsigned long video = 0, key = 0, audio = 0, data = 0, invalid = 0, payload_bytes = 0;
    int recognised = 0;
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) {
        /* Non-zero means that no format is recognised yet and the chunk was dropped, so there are
           no records to fetch. */
        if (l->input_data(parser, chunk, (uint32_t)n) != 0) continue;
        recognised = 1;
        WZ_FRAME_INFO* f;
        /* Drain before the next fread: it overwrites chunk, and the next input ends the validity
           of the records. */
        while ((f = l->get_next_frame(parser)) != NULL) {
            /* An empty payload marks a damaged frame. It counts as invalid only and adds nothing
               to the kinds or the byte total. */
            if (f->payload_length == 0) {
                invalid++;
                continue;
            }
            payload_bytes += f->payload_length;
            if (f->frame_type == WZ_FRAME_VIDEO) {
                video++;
                /* The increment runs only for key frames, because && tests the subtype first; the
                   line is therefore printed once, for the first of them. */
                if (f->frame_subtype == WZ_VIDEO_KEY && ++key == 1)
                    printf("first key frame: %ux%u at %u fps, %04u-%02u-%02u %02u:%02u:%02u\n",
                           (unsigned)f->width, (unsigned)f->height, (unsigned)f->frame_rate,
                           (unsigned)f->year, (unsigned)f->month, (unsigned)f->day,
                           (unsigned)f->hour, (unsigned)f->minute, (unsigned)f->second);
            } else if (f->frame_type == WZ_FRAME_AUDIO) {
                audio++;
            } else {
                data++;
            }
        }
    }
    l->free_parser(parser);
    printf("video %lu (key %lu), audio %lu, data %lu, invalid %lu, %lu payload bytes\n", video, key,
           audio, data, invalid, payload_bytes);
    /* A recognised format is not enough: a file whose records are all damaged gives 0. */
    return recognised && video + audio + data > 0;
}

/* Updated by on_output and read by play after the port is closed. The members are atomic, so the
   callback may run on any thread. */
struct counts {
    atomic_ulong pictures;
    atomic_ulong empty;
    atomic_ulong sound_bytes;
    atomic_uint width, height;
};

/* The meaning of a and b depends on type: width and height for a picture, bits per sample and rate
   for sound. user carries the address of the counts, set in play. */
static void WZDEC_CALLBACK on_output(uintptr_t user, uint8_t* data, uint32_t bytes, uint32_t type,
                                     uint32_t a, uint32_t b, uint32_t zero) {
    struct counts* c = (struct counts*)user;
    (void)zero;
    if (type == DEC_CALLBACK_PICTURE && data != NULL) {
        atomic_fetch_add(&c->pictures, 1);
        atomic_store(&c->width, a);
        atomic_store(&c->height, b);
    } else if (type == DEC_CALLBACK_PICTURE) {
        atomic_fetch_add(&c->empty, 1);
    } else if (type == DEC_CALLBACK_SOUND) {
        atomic_fetch_add(&c->sound_bytes, bytes);
    }
}

/* play_stream's count: direct delivery, every picture and sound block from dec_write. */
static int play(const struct library* l, FILE* file) {
    /* Static storage starts every counter at zero. */
    static struct counts counts;
    DecOpenParam param = {0};
    param.user = (uintptr_t)&counts;
    param.callback = on_output;
    param.picture_buffers = 8;
    param.play_mode = DEC_PLAY_PACED;
    param.direct_delivery = 1;
    void* port = NULL;
    if (l->open(&param, &port) != 0) {
        fprintf(stderr, "dec_open failed\n");
        return 0;
    }
    uint32_t on = 1;
    /* Sound is off until switched on, so this comes before any data is written; otherwise the
       sound total would miss the blocks before it. */
    l->ctrl(port, DEC_CTRL_SET_AUDIO, &on);
    l->start(port);
    static uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) l->write(port, chunk, (uint32_t)n);
    /* No callback runs after the close, so the totals read below are final. */
    l->close(port);
    printf("pictures %lu (%ux%u), frames without a picture %lu, sound %lu bytes\n",
           (unsigned long)atomic_load(&counts.pictures), atomic_load(&counts.width),
           atomic_load(&counts.height), (unsigned long)atomic_load(&counts.empty),
           (unsigned long)atomic_load(&counts.sound_bytes));
    return atomic_load(&counts.pictures) > 0;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: load_library_host FILE\n");
        return 2;
    }
    HMODULE module = LoadLibraryA("wzdecode.dll");
    if (module == NULL) {
        fprintf(stderr, "LoadLibrary(wzdecode.dll) failed: %lu\n", GetLastError());
        return 3;
    }
    struct library l;
    if (!bind_library(module, &l)) return 3;
    FILE* file = fopen(argv[1], "rb");
    if (file == NULL) {
        perror(argv[1]);
        return 1;
    }
    /* Both passes always run, and each result is kept, so a file that fails to parse is still
       played and both lines are printed. */
    const int parsed = parse(&l, file);
    /* parse has read to the end of the file; this returns to the start and clears the end-of-file
       state, without which play would read nothing. */
    rewind(file);
    const int played = play(&l, file);
    fclose(file);
    /* Last, since parse and play call into the module through l. */
    FreeLibrary(module);
    return parsed && played ? 0 : 1;
}
