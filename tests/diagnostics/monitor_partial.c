/* A monitor library with only its first three entry points, for the binding's test. */
#include <stdint.h>

/* The monitor's convention and names: on 32-bit Windows callee-cleans, exported under the
 * decorated names of monitor_partial.def. */
#if defined(_WIN32)
#define EXPORT
#define CALL __stdcall
#else
#define EXPORT __attribute__((visibility("default")))
#define CALL
#endif

EXPORT uintptr_t CALL dllMonitor_Init(const char *module_name) { return module_name != 0; }
EXPORT uint32_t CALL dllMonitor_SetFuncName(uintptr_t handle, uint32_t index, const char *name) {
    return (uint32_t)(handle + index + (name != 0));
}
EXPORT uint32_t CALL dllMonitor_RegisterDebugCB(uintptr_t handle, void(CALL *callback)(void *)) {
    return (uint32_t)(handle + (callback != 0));
}
