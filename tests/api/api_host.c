/* A host process for the load-time tests: loads the library file it is given and runs one
 * scenario. Exit status 0 when the scenario ran, 3 when the library did not load at all;
 * a library that ends the process during loading decides the status itself. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <wzdecode/wzdec.h>

static void Say(const char *text) {
    ssize_t ignored = write(1, text, strlen(text));
    (void)ignored;
}

static void WZDEC_CALLBACK Ignore(uintptr_t user, uint8_t *data, uint32_t bytes, uint32_t type,
                                  uint32_t a, uint32_t b, uint32_t zero) {
    (void)user, (void)data, (void)bytes, (void)type, (void)a, (void)b, (void)zero;
}

typedef int (*OpenFn)(DecOpenParam *, void **);

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: api_host LIBRARY load|two-open|two-open-unload\n");
        return 2;
    }
    void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 3;
    }
    Say("library loaded\n");
    if (strncmp(argv[2], "two-open", 8) == 0) {
        OpenFn open = (OpenFn)dlsym(library, "dec_open");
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
        int (*start)(void *) = (int (*)(void *))dlsym(library, "dec_start");
        if (start == NULL || start(first) != 0) {
            Say("start failed\n");
            return 4;
        }
        Say("two instances open\n");
    }
    /* The library detaches when it is unloaded, or else at exit. */
    if (strcmp(argv[2], "two-open-unload") == 0) dlclose(library);
    return 0;
}
