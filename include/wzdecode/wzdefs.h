/* Export and calling-convention macros shared by the public headers of wzdecode. */
#ifndef WZDECODE_WZDEFS_H
#define WZDECODE_WZDEFS_H

/* WZ_API marks a function exported from libwzdecode. The library is built with hidden
 * visibility; only functions carrying this macro are part of the ABI. */
#if defined(_WIN32)
/* Nothing on Windows: the library's module-definition file lists its exports under their
 * exact names (a dllexport would add the compiler's own spelling of each stdcall name beside
 * them), and a client's calls reach the DLL through its import library with or without a
 * dllimport (the ABI has functions only, no data). The library's own tests link its code
 * directly, which a dllimport would not allow. */
#define WZ_API
#elif defined(__GNUC__)
#define WZ_API __attribute__((visibility("default")))
#else
#define WZ_API
#endif

/* The parser functions use the callee-cleans convention on 32-bit Windows, the playback
 * functions the caller-cleans one. Elsewhere there is only one convention. */
#if defined(_WIN32) && !defined(_WIN64)
#define WZSP_CALL __stdcall
#define WZDEC_CALL __cdecl
#define WZDEC_CALLBACK __stdcall /* the client's DecCallback */
#else
#define WZSP_CALL
#define WZDEC_CALL
#define WZDEC_CALLBACK
#endif

/* Compile-time check usable from C11 and C++11 headers alike. */
#if defined(__cplusplus)
#define WZ_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define WZ_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#else
#define WZ_STATIC_ASSERT(cond, msg)
#endif

/* True on targets whose pointers are 32 bits wide, where the records are byte-exact. */
#if defined(__i386__) || defined(_M_IX86) || \
    (defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4)
#define WZ_TARGET_32BIT 1
#else
#define WZ_TARGET_32BIT 0
#endif

#endif
