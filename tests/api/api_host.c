/* A host process for the load-time tests: loads the library file it is given and runs one
 * scenario. Exit status 0 when the scenario ran, 3 when the library did not load at all;
 * a library that ends the process during loading decides the status itself. */
#include <stdio.h>
#include <string.h>

#include <wzdecode/wzdec.h>

/* The loader's calls and an unbuffered write to standard output (a library that ends the
 * process during loading leaves no stdio buffer to flush). */
#if defined(_WIN32)
#include <windows.h>

typedef HMODULE Library;
static Library OpenLibrary(const char *path) { return LoadLibraryA(path); }
static void *Symbol(Library library, const char *name) {
    FARPROC address = GetProcAddress(library, name);
    void *pointer;
    memcpy(&pointer, &address, sizeof pointer);
    return pointer;
}
static void CloseLibrary(Library library) { FreeLibrary(library); }
static void SayLoadError(void) { fprintf(stderr, "LoadLibrary failed: %lu\n", GetLastError()); }
static void Say(const char *text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, (DWORD)strlen(text), &written, NULL);
}
#else
#include <dlfcn.h>
#include <unistd.h>

typedef void *Library;
static Library OpenLibrary(const char *path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void *Symbol(Library library, const char *name) { return dlsym(library, name); }
static void CloseLibrary(Library library) { dlclose(library); }
static void SayLoadError(void) { fprintf(stderr, "%s\n", dlerror()); }
static void Say(const char *text) {
    ssize_t ignored = write(1, text, strlen(text));
    (void)ignored;
}
#endif

static void WZDEC_CALLBACK Ignore(uintptr_t user, uint8_t *data, uint32_t bytes, uint32_t type,
                                  uint32_t a, uint32_t b, uint32_t zero) {
    (void)user, (void)data, (void)bytes, (void)type, (void)a, (void)b, (void)zero;
}

typedef int(WZDEC_CALL *OpenFn)(DecOpenParam *, void **);
typedef int(WZDEC_CALL *StartFn)(void *);

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: api_host LIBRARY load|two-open|two-open-unload\n");
        return 2;
    }
    Library library = OpenLibrary(argv[1]);
    if (library == NULL) {
        SayLoadError();
        return 3;
    }
    Say("library loaded\n");
    if (strncmp(argv[2], "two-open", 8) == 0) {
        OpenFn open = (OpenFn)Symbol(library, "dec_open");
        DecOpenParam param;
        memset(&param, 0, sizeof param);
        param.callback = Ignore;
        param.picture_buffers = 4;
        void *first = NULL, *second = NULL;
        if (open == NULL || open(&param, &first) != 0 || open(&param, &second) != 0) {
            Say("open failed\n");
            return 4;
        }
        /* One of them playing: detach also stops its frame timer. */
        StartFn start = (StartFn)Symbol(library, "dec_start");
        if (start == NULL || start(first) != 0) {
            Say("start failed\n");
            return 4;
        }
        Say("two instances open\n");
    }
    /* The library detaches when it is unloaded, or else at exit. */
    if (strcmp(argv[2], "two-open-unload") == 0) CloseLibrary(library);
    return 0;
}
