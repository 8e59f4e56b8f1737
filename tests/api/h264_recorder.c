/* A stand-in for the outside H.264 library that writes to standard output when a decoder
 * is closed and when the library itself is unloaded, so that a host program can show the
 * order of the two. Built a second time without h264_decode_end. Decodes nothing. */
#include <stdint.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>

#define RECORDER_EXPORT __declspec(dllexport)

static void Say(const char *text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, (DWORD)strlen(text), &written, NULL);
}
#else
#include <unistd.h>

#define RECORDER_EXPORT __attribute__((visibility("default")))

static void Say(const char *text) {
    ssize_t ignored = write(1, text, strlen(text));
    (void)ignored;
}
#endif

static int g_decoder; /* the address stands for every open decoder */

RECORDER_EXPORT void H264_Dec_Init(int32_t flags) { (void)flags; }
RECORDER_EXPORT void *H264_Dec_Open(const void *open) {
    (void)open;
    return &g_decoder;
}
RECORDER_EXPORT int32_t H264_Dec_Decode(void *handle, const void *input, void *output) {
    (void)handle;
    (void)input;
    (void)output;
    return -1;
}
RECORDER_EXPORT void H264_Dec_Close(void *handle) {
    (void)handle;
    Say("h264 decoder closed\n");
}
RECORDER_EXPORT void H264_Dec_DeInit(void) {}
RECORDER_EXPORT void h264_decode_init_all(void) {}
RECORDER_EXPORT void h264_decode_init(void) {}
RECORDER_EXPORT void h264_decode_frame(void) {}
#ifndef RECORDER_OMIT_DECODE_END
RECORDER_EXPORT void h264_decode_end(void) {}
#endif
RECORDER_EXPORT void h264_decode_clean_all(void) {}

#if defined(_WIN32)
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance, (void)reserved;
    if (reason == DLL_PROCESS_DETACH) Say("h264 library unloaded\n");
    return TRUE;
}
#else
__attribute__((destructor)) static void Unloaded(void) { Say("h264 library unloaded\n"); }
#endif
