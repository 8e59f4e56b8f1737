/* End to end through the public playback API, as a C client uses it: a real H.264 stream
 * with G.711 sound is written into an instance, every picture and all the sound come out
 * equal to the expected ones, then snapshots, single steps, rate changes, and a reset that
 * frees a writer blocked on a full queue.
 *
 * usage: api_end_to_end STREAM PICTURES PCM WIDTH HEIGHT
 * PICTURES holds the expected I420 pictures back to back, PCM the expected 16-bit sound.
 * Every wait is bounded; a failure prints its reason and exits with status 1. */
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <wzdecode/wzdec.h>

#define PICTURE_BUFFERS 6
#define CHUNK_BYTES 4096
#define WAIT_BOUND_MS 30000

typedef struct Blob {
    uint8_t *bytes;
    size_t size;
} Blob;

/* What the callback saw. Guarded by lock: deliveries come from the timer thread, the sound
 * thread, the writing thread and the stepping thread. */
typedef struct Client {
    pthread_mutex_t lock;
    const Blob *pictures; /* expected */
    size_t picture_bytes, expected_pictures;
    uint32_t width, height;
    int comparing;        /* deliveries count against the expected pictures */
    size_t delivered;     /* pictures compared */
    size_t mismatches;    /* of those, not byte-identical */
    long first_mismatch;
    size_t unexpected;    /* null pictures, wrong sizes, pictures beyond the expected */
    size_t on_main_thread;
    pthread_t main_thread;
    uint8_t *sound;
    size_t sound_bytes, sound_capacity;
    size_t sound_format_errors;
} Client;

static Client g_client;

static void Fail(const char *what) {
    fprintf(stderr, "api_end_to_end: %s\n", what);
    exit(1);
}

static void Check(int condition, const char *what) {
    if (!condition) Fail(what);
}

static Blob ReadBlob(const char *path) {
    Blob blob = {NULL, 0};
    FILE *file = fopen(path, "rb");
    if (file == NULL) Fail(path);
    fseek(file, 0, SEEK_END);
    long size = ftell(file);
    fseek(file, 0, SEEK_SET);
    blob.bytes = malloc(size > 0 ? (size_t)size : 1);
    blob.size = size > 0 ? (size_t)size : 0;
    if (blob.bytes == NULL || fread(blob.bytes, 1, blob.size, file) != blob.size) Fail(path);
    fclose(file);
    return blob;
}

static void SleepMs(long ms) {
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, NULL);
}

static void WZDEC_CALLBACK OnOutput(uintptr_t user, uint8_t *data, uint32_t bytes, uint32_t type,
                                    uint32_t a, uint32_t b, uint32_t zero) {
    Client *client = (Client *)user;
    pthread_mutex_lock(&client->lock);
    if (zero != 0) client->unexpected++;
    if (type == DEC_CALLBACK_PICTURE) {
        if (data == NULL || a != client->width || b != client->height || bytes != client->picture_bytes) {
            client->unexpected++;
        } else if (client->comparing) {
            if (client->delivered >= client->expected_pictures) {
                client->unexpected++;
            } else {
                const uint8_t *expected = client->pictures->bytes + client->delivered * client->picture_bytes;
                if (memcmp(data, expected, bytes) != 0) {
                    if (client->mismatches++ == 0) client->first_mismatch = (long)client->delivered;
                }
                client->delivered++;
            }
            if (pthread_equal(pthread_self(), client->main_thread)) client->on_main_thread++;
        }
    } else if (type == DEC_CALLBACK_SOUND) {
        if (a != 16 || b != 8000) client->sound_format_errors++;
        if (client->comparing && client->sound_bytes + bytes <= client->sound_capacity) {
            memcpy(client->sound + client->sound_bytes, data, bytes);
            client->sound_bytes += bytes;
        } else if (client->comparing) {
            client->unexpected++;
        }
    } else {
        client->unexpected++;
    }
    pthread_mutex_unlock(&client->lock);
}

static size_t Delivered(void) {
    pthread_mutex_lock(&g_client.lock);
    size_t n = g_client.delivered;
    pthread_mutex_unlock(&g_client.lock);
    return n;
}

static size_t SoundBytes(void) {
    pthread_mutex_lock(&g_client.lock);
    size_t n = g_client.sound_bytes;
    pthread_mutex_unlock(&g_client.lock);
    return n;
}

/* A thread writing the whole stream in chunks. */
typedef struct Writer {
    void *port;
    const Blob *stream;
    pthread_t thread;
    atomic_int done;
    atomic_int failures;
} Writer;

static void *WriteStream(void *argument) {
    Writer *writer = argument;
    for (size_t at = 0; at < writer->stream->size; at += CHUNK_BYTES) {
        size_t n = writer->stream->size - at < CHUNK_BYTES ? writer->stream->size - at : CHUNK_BYTES;
        if (dec_write(writer->port, writer->stream->bytes + at, (uint32_t)n) != 0) atomic_fetch_add(&writer->failures, 1);
    }
    atomic_store(&writer->done, 1);
    return NULL;
}

static void StartWriter(Writer *writer, void *port, const Blob *stream) {
    writer->port = port;
    writer->stream = stream;
    atomic_store(&writer->done, 0);
    atomic_store(&writer->failures, 0);
    Check(pthread_create(&writer->thread, NULL, WriteStream, writer) == 0, "writer thread");
}

/* Joins the writer within the bound; a writer that does not end fails the test. */
static void JoinWriter(Writer *writer, const char *what) {
    for (long waited = 0; !atomic_load(&writer->done); waited += 5) {
        if (waited > WAIT_BOUND_MS) Fail(what);
        SleepMs(5);
    }
    pthread_join(writer->thread, NULL);
    Check(atomic_load(&writer->failures) == 0, "dec_write failed");
}

static uint32_t PicturesQueued(void *port) {
    uint32_t queued = 0;
    Check(dec_ctrl(port, DEC_CTRL_GET_PICTURE_QUEUED, &queued) == 0, "picture queue count");
    return queued;
}

/* Waits until done() holds; fails with what after the bound. */
#define WAIT_FOR(condition, what)                                      \
    do {                                                               \
        long waited_ = 0;                                              \
        while (!(condition)) {                                         \
            if ((waited_ += 5) > WAIT_BOUND_MS) Fail(what);            \
            SleepMs(5);                                                \
        }                                                              \
    } while (0)

static void CheckSnapshot(void *port, int command, const uint8_t *expected, const char *what) {
    size_t record_bytes = 8 + g_client.picture_bytes;
    uint8_t *record = calloc(1, record_bytes);
    Check(record != NULL, "memory");
    Check(dec_ctrl(port, command, record) == 1, what);
    uint32_t width, height;
    memcpy(&width, record, 4);
    memcpy(&height, record + 4, 4);
    Check(width == g_client.width && height == g_client.height, what);
    Check(memcmp(record + 8, expected, g_client.picture_bytes) == 0, what);
    free(record);
}

int main(int argc, char **argv) {
    if (argc != 6) Fail("usage: api_end_to_end STREAM PICTURES PCM WIDTH HEIGHT");
    Blob stream = ReadBlob(argv[1]);
    Blob pictures = ReadBlob(argv[2]);
    Blob pcm = ReadBlob(argv[3]);

    pthread_mutex_init(&g_client.lock, NULL);
    g_client.width = (uint32_t)atoi(argv[4]);
    g_client.height = (uint32_t)atoi(argv[5]);
    g_client.picture_bytes = (size_t)g_client.width * g_client.height * 3 / 2;
    g_client.pictures = &pictures;
    g_client.expected_pictures = pictures.size / g_client.picture_bytes;
    g_client.main_thread = pthread_self();
    g_client.sound_capacity = pcm.size;
    g_client.sound = malloc(pcm.size + 1);
    g_client.comparing = 1;
    Check(g_client.expected_pictures > 10 && pcm.size > 0, "expected output too small");

    DecOpenParam param;
    memset(&param, 0, sizeof param);
    param.user = (uintptr_t)&g_client;
    param.callback = OnOutput;
    param.picture_buffers = PICTURE_BUFFERS;
    param.play_mode = DEC_PLAY_PACED;
    void *port = NULL;
    Check(dec_open(&param, &port) == 0 && port != NULL, "dec_open");
    uint32_t on = 1, off = 0;
    Check(dec_ctrl(port, DEC_CTRL_SET_AUDIO, &on) == 0, "audio on");

    /* Before any picture the snapshot is empty. */
    uint8_t empty[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    Check(dec_ctrl(port, DEC_CTRL_SNAPSHOT_NEWEST, empty) == 0, "snapshot before the first picture");
    Check(memcmp(empty, "\0\0\0\0\0\0\0\0", 8) == 0, "empty snapshot size");

    /* Opened, not started: the first picture comes at once; decoding then holds back (the
     * sound waits while paused) until a single step asks for the next picture, which the
     * step delivers from this thread. A step that finds nothing within its ~200 ms is
     * retried: it delivers nothing then. */
    Writer writer;
    StartWriter(&writer, port, &stream);
    WAIT_FOR(Delivered() == 1, "the first picture");
    WAIT_FOR(dec_step_go(port) == 0, "first single step");
    Check(Delivered() == 2, "one picture per step");
    WAIT_FOR(dec_step_go(port) == 0, "second single step");
    Check(Delivered() == 3, "one picture per step");
    Check(g_client.on_main_thread == 2, "steps deliver from the stepping thread");

    /* Rate: 0 is refused, four times normal speed is taken. */
    Check(dec_change_rate(port, 0) == -1, "rate 0 refused");
    Check(dec_change_rate(port, 100) == 0, "rate 100");
    Check(dec_start(port) == 0, "dec_start");
    JoinWriter(&writer, "the writer did not finish");
    WAIT_FOR(Delivered() == g_client.expected_pictures, "every picture");
    WAIT_FOR(SoundBytes() == pcm.size, "all the sound");

    pthread_mutex_lock(&g_client.lock);
    if (g_client.mismatches != 0) {
        fprintf(stderr, "api_end_to_end: %zu pictures differ, the first is number %ld\n", g_client.mismatches,
                g_client.first_mismatch);
        exit(1);
    }
    Check(g_client.unexpected == 0, "unexpected callbacks");
    Check(g_client.sound_format_errors == 0, "sound format");
    Check(memcmp(g_client.sound, pcm.bytes, pcm.size) == 0, "sound differs from the expected PCM");
    g_client.comparing = 0;
    pthread_mutex_unlock(&g_client.lock);

    /* The newest decoded picture and the one on screen are both the last one. */
    const uint8_t *last = pictures.bytes + (g_client.expected_pictures - 1) * g_client.picture_bytes;
    CheckSnapshot(port, DEC_CTRL_SNAPSHOT_NEWEST, last, "snapshot of the newest picture");
    CheckSnapshot(port, DEC_CTRL_SNAPSHOT_SHOWN, last, "snapshot of the picture on screen");
    WZ_FRAME_INFO *frame = NULL;
    Check(dec_GetFrameInfo(port, &frame) == -1 && frame == NULL, "no current frame after a whole write");

    /* Paused, without sound: a second pass fills the picture queue and blocks the writer;
     * a reset to mode 2 frees it, and later writes return at once. */
    Check(dec_ctrl(port, DEC_CTRL_SET_AUDIO, &off) == 0, "audio off");
    Check(dec_pause(port) == 0, "dec_pause");
    StartWriter(&writer, port, &stream);
    WAIT_FOR(PicturesQueued(port) == PICTURE_BUFFERS, "a full picture queue");
    SleepMs(50);
    Check(!atomic_load(&writer.done), "the writer is blocked on the full queue");
    Check(dec_reset(port, DEC_RESET_HALT) == 0, "dec_reset mode 2");
    JoinWriter(&writer, "the blocked writer was not released by the reset");
    Check(dec_write(port, stream.bytes, CHUNK_BYTES) == 0, "a write after the halt");

    Check(dec_close(port) == 0, "dec_close");
    Check(dec_write(port, stream.bytes, CHUNK_BYTES) == -1, "a write on a closed handle");
    free(g_client.sound);
    free(stream.bytes);
    free(pictures.bytes);
    free(pcm.bytes);
    printf("api_end_to_end: %zu pictures and %zu sound bytes as expected\n", g_client.expected_pictures, pcm.size);
    return 0;
}
