// Binding the outside H.264 library at load time, with the run-log lines of its failures.
#include <cerrno>

#include "decoders/h264_library.h"
#include "diagnostics/run_log.h"
#include "api/dllmain.h"
#include "platform/dynamic_library.h"

namespace wz::dllmain {
namespace {

// The log lines keep the source name, function names and line numbers the field tools
// search for; the messages end in a full-width colon (GBK bytes A3 BA) before the code.
constexpr char kSource[] = "..\\src\\dllmain";
constexpr char kLoadFunction[] = "DecodeLoadLibrary";
constexpr char kFreeFunction[] = "DecodeFreeLibrary";
constexpr uint32_t kLoadFailedLine = 58;
constexpr uint32_t kFreeFailedLine = 141;
#define WZ_FULLWIDTH_COLON "\xA3\xBA"

struct EntryPointLine {
    const char* name;
    uint32_t line;
    const char* text;
};

#define WZ_ENTRY(name, line) \
    { name, line, name " GetProcAddress Failed" WZ_FULLWIDTH_COLON "%d" }
// Lookup order of the ten entry points.
constexpr EntryPointLine kEntryPoints[] = {
    WZ_ENTRY("H264_Dec_Init", 65),     WZ_ENTRY("H264_Dec_Open", 71),
    WZ_ENTRY("H264_Dec_Decode", 77),   WZ_ENTRY("H264_Dec_Close", 83),
    WZ_ENTRY("H264_Dec_DeInit", 89),   WZ_ENTRY("h264_decode_init_all", 95),
    WZ_ENTRY("h264_decode_init", 101), WZ_ENTRY("h264_decode_frame", 107),
    WZ_ENTRY("h264_decode_end", 113),  WZ_ENTRY("h264_decode_clean_all", 119),
};
#undef WZ_ENTRY

// After the binding refused the library: opens it once more only to tell which step
// failed first, and writes that one line. The process ends right after.
void LogLoadFailure(const std::string& path) {
    if (path.size() >= kPathChars) {
        RunLogWrite(kSource, kLoadFunction, kLoadFailedLine, kRunLogError,
                    "%s LoadLibrary Failed" WZ_FULLWIDTH_COLON "%d", path.c_str(), ENAMETOOLONG);
        return;
    }
    platform::DynamicLibrary probe;
    if (!probe.Open(path.c_str())) {
        RunLogWrite(kSource, kLoadFunction, kLoadFailedLine, kRunLogError,
                    "%s LoadLibrary Failed" WZ_FULLWIDTH_COLON "%d", path.c_str(),
                    probe.LastErrorCode());
        return;
    }
    for (const EntryPointLine& entry : kEntryPoints) {
        if (probe.Symbol(entry.name) != nullptr) continue;
        RunLogWrite(kSource, kLoadFunction, entry.line, kRunLogError, entry.text,
                    probe.LastErrorCode());
        return;
    }
}

}  // namespace

bool LoadH264Library(const std::string& folder) {
    const std::string path = folder + decoders::kH264LibraryFileName;
    if (path.size() < kPathChars && decoders::ProcessH264Library().LoadFile(path, nullptr))
        return true;
    LogLoadFailure(path);
    return false;
}

void FreeH264Library() {
    decoders::H264Library& library = decoders::ProcessH264Library();
    if (!library.loaded()) return;
    if (!library.Unload()) {
        RunLogWrite(kSource, kFreeFunction, kFreeFailedLine, kRunLogError,
                    "dllh264.dll FreeLibrary Failed" WZ_FULLWIDTH_COLON "%d",
                    library.LastErrorCode());
    }
}

}  // namespace wz::dllmain
