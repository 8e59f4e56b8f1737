/* The monitor library: counts the progress reports of a host library's functions and
 * forwards debug requests to the host's callback. Plain C interface.
 *
 * Every report (dllMonitor_SetFuncTime) is a few relaxed atomic increments: it never
 * blocks and never allocates, whichever thread calls it. Names, variables and switches are
 * set under a lock, at registration.
 *
 * Results: 0 for success, DLLMONITOR_FAILED for a bad handle or argument; dllMonitor_Init
 * returns a handle (greater than 0) or 0. Handles are small slot numbers, never addresses,
 * so a stale handle is harmless. */
#ifndef DLLMONITOR_DLL_MONITOR_H
#define DLLMONITOR_DLL_MONITOR_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(DLLMONITOR_BUILDING)
/* DllMonitor.def lists the exports under their decorated names. */
#define DLLMONITOR_API
#else
#define DLLMONITOR_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define DLLMONITOR_API __attribute__((visibility("default")))
#else
#define DLLMONITOR_API
#endif

#if defined(_WIN32) && !defined(_WIN64)
#define DLLMONITOR_CALL __stdcall
#else
#define DLLMONITOR_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define DLLMONITOR_FAILED 0xFFFFFFFFu
#define DLLMONITOR_MAX_HANDLES 16   /* hosts registered at once */
#define DLLMONITOR_MAX_FUNCTIONS 32 /* function indices 0 to 31 */
#define DLLMONITOR_MAX_VARIABLES 16 /* variable indices 0 to 15 */
#define DLLMONITOR_NAME_CHARS 32    /* names keep at most 31 characters */
#define DLLMONITOR_MODULE_CHARS 64  /* module names keep at most 63 characters */
#define DLLMONITOR_STATES 4         /* 0 entered, 1 succeeded, 2 bad argument, 3 failed */

/* One registered function. */
typedef struct DllMonitorFunctionInfo {
    char name[DLLMONITOR_NAME_CHARS];         /* zero-terminated; empty when never named */
    uint32_t state_counts[DLLMONITOR_STATES]; /* reports per state */
    uint32_t other_state_count;               /* reports with a state above 3 */
    uint32_t show;                            /* last dllMonitor_SetFuncShowSwitch value */
} DllMonitorFunctionInfo;

typedef struct DllMonitorVariableInfo {
    char name[DLLMONITOR_NAME_CHARS];
    uint32_t value;
} DllMonitorVariableInfo;

/* What dllMonitor_GetMonitorInfo returns for one handle. Counts are taken one by one while
 * reports may still come in: each is exact once the reporting calls have returned. */
typedef struct DllMonitorInfo {
    uint32_t record_bytes; /* sizeof(DllMonitorInfo) */
    char module_name[DLLMONITOR_MODULE_CHARS];
    DllMonitorFunctionInfo functions[DLLMONITOR_MAX_FUNCTIONS];
    DllMonitorVariableInfo variables[DLLMONITOR_MAX_VARIABLES];
    uint32_t rejected_reports; /* reports naming an index of 32 or more */
    uint32_t show_switch;
    uint32_t mutex_switch;
    uint32_t thread_switch;
    uint32_t debug_callback_registered; /* 1 when a debug callback is registered */
    uint32_t debug_requests;            /* dllMonitor_DebugIOCtl calls forwarded */
    uint32_t debug_strings;             /* dllMonitor_OutputDebugString calls */
} DllMonitorInfo;

/* The host's debug callback. Its argument is the request record the host defines (first
 * 1036 bytes a header, then the data area); the monitor passes it through untouched. */
typedef void(DLLMONITOR_CALL* DllMonitorDebugCallback)(void* debug_info);

/* Registers a host by its module name; returns its handle, or 0 when all handles are taken. */
DLLMONITOR_API uintptr_t DLLMONITOR_CALL dllMonitor_Init(const char* module_name);
DLLMONITOR_API uint32_t DLLMONITOR_CALL dllMonitor_SetFuncName(uintptr_t handle, uint32_t index,
                                                               const char* name);
DLLMONITOR_API uint32_t DLLMONITOR_CALL
dllMonitor_RegisterDebugCB(uintptr_t handle, DllMonitorDebugCallback callback);
/* One progress report: function index and state. Any thread; never blocks. */
DLLMONITOR_API uint32_t DLLMONITOR_CALL dllMonitor_SetFuncTime(uintptr_t handle, uint32_t index,
                                                               uint32_t state);
/* Ends the registration; the handle is invalid afterwards. */
DLLMONITOR_API uint32_t DLLMONITOR_CALL dllMonitor_DeInit(uintptr_t handle);
DLLMONITOR_API uint32_t DLLMONITOR_CALL dllMonitor_SetVariaName(uintptr_t handle, uint32_t index,
                                                                const char* name);
DLLMONITOR_API uint32_t DLLMONITOR_CALL dllMonitor_SetVariaValue(uintptr_t handle, uint32_t index,
                                                                 uint32_t value);
/* Fills *info (a DllMonitorInfo; info_bytes at least its size). */
DLLMONITOR_API uint32_t DLLMONITOR_CALL dllMonitor_GetMonitorInfo(uintptr_t handle, void* info,
                                                                  uint32_t info_bytes);
DLLMONITOR_API uint32_t DLLMONITOR_CALL dllMonitor_SetShowSwitch(uintptr_t handle, uint32_t on);
DLLMONITOR_API uint32_t DLLMONITOR_CALL dllMonitor_SetFuncShowSwitch(uintptr_t handle,
                                                                     uint32_t index, uint32_t on);
DLLMONITOR_API uint32_t DLLMONITOR_CALL dllMonitor_SetMutexSwitch(uintptr_t handle, uint32_t on);
DLLMONITOR_API uint32_t DLLMONITOR_CALL dllMonitor_SetThreadSwitch(uintptr_t handle, uint32_t on);
/* Hands debug_info to the registered debug callback on the calling thread; fails when no
 * callback is registered or debug_info is null. */
DLLMONITOR_API uint32_t DLLMONITOR_CALL dllMonitor_DebugIOCtl(uintptr_t handle, void* debug_info);
/* Counts the text; the monitor does not print it. */
DLLMONITOR_API uint32_t DLLMONITOR_CALL dllMonitor_OutputDebugString(uintptr_t handle,
                                                                     const char* text);

#ifdef __cplusplus
}
#endif

#endif
