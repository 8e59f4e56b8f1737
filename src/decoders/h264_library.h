// The binding of the outside H.264 library: its ten entry points, looked up by name.
#pragma once

#include <string>

#include "dllh264_abi.h"
#include "platform/dynamic_library.h"

namespace wz::decoders {

using dllh264::H264DecCloseFn;
using dllh264::H264DecDecodeFn;
using dllh264::H264DecInitFn;
using dllh264::H264DecOpenFn;
using dllh264::H264InputRecord;
using dllh264::H264OpenRecord;
using dllh264::H264OutputRecord;
using dllh264::H264UnusedFn;

struct H264EntryPoints {
    H264DecInitFn init = nullptr;
    H264DecOpenFn open = nullptr;
    H264DecDecodeFn decode = nullptr;
    H264DecCloseFn close = nullptr;
    H264UnusedFn deinit = nullptr;
    H264UnusedFn decode_init_all = nullptr;
    H264UnusedFn decode_init = nullptr;
    H264UnusedFn decode_frame = nullptr;
    H264UnusedFn decode_end = nullptr;
    H264UnusedFn decode_clean_all = nullptr;
};

// The library's file name on this platform.
#if defined(_WIN32)
inline constexpr const char* kH264LibraryFileName = "dllh264.dll";
#else
inline constexpr const char* kH264LibraryFileName = "libdllh264.so";
#endif

class H264Library {
  public:
    // Opens kH264LibraryFileName in folder (with or without a trailing separator) and looks up all
    // ten entry points. All or nothing: on failure nothing stays loaded and *error says what was
    // missing. Replaces a library loaded before.
    bool LoadFromFolder(const std::string& folder, std::string* error);
    // Same, from an exact file path.
    bool LoadFile(const std::string& path, std::string* error);
    // True when the library was released (or nothing was loaded); forgotten either way.
    bool Unload();
    // The loader's code of the last failure (loading or releasing), for log lines.
    int LastErrorCode() const { return library_.LastErrorCode(); }

    bool loaded() const { return library_.IsOpen(); }
    // Null function pointers when nothing is loaded.
    const H264EntryPoints& entry_points() const { return entry_points_; }

  private:
    platform::DynamicLibrary library_;
    H264EntryPoints entry_points_;
};

// The process-wide binding through which every H264VideoDecoder calls. Loaded (by load-time
// set-up, or by a test) before the first decoder is constructed and unloaded after the last
// one is gone; not guarded: loading and unloading must not race with decoders.
H264Library& ProcessH264Library();

}  // namespace wz::decoders
