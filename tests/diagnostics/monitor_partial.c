/* A monitor library with only its first three entry points, for the binding's test. */
#include <stdint.h>

#define EXPORT __attribute__((visibility("default")))

EXPORT uintptr_t dllMonitor_Init(const char *module_name) { return module_name != 0; }
EXPORT uint32_t dllMonitor_SetFuncName(uintptr_t handle, uint32_t index, const char *name) {
    return (uint32_t)(handle + index + (name != 0));
}
EXPORT uint32_t dllMonitor_RegisterDebugCB(uintptr_t handle, void (*callback)(void *)) {
    return (uint32_t)(handle + (callback != 0));
}
