// The binding of the outside H.264 library.
#include "decoders/h264_library.h"

#include "platform/paths.h"

namespace wz::decoders {
namespace {

// The looked-up pointer is stored even when null. A failed name is appended to missing, which must
// not be null, so two failures read "H264_Dec_Open, h264_decode_end".
template <class Fn>
bool Bind(const platform::DynamicLibrary& library, const char* name, Fn* function,
          std::string* missing) {
    *function = library.Function<Fn>(name);
    if (*function != nullptr) return true;
    if (!missing->empty()) *missing += ", ";
    *missing += name;
    return false;
}

}  // namespace

bool H264Library::LoadFromFolder(const std::string& folder, std::string* error) {
    std::string path = folder;
    // An empty folder gets no separator, so the loader receives the bare file name and not a path
    // at the root.
    if (!path.empty() && path.back() != '/' && path.back() != platform::kPathSeparator)
        path += platform::kPathSeparator;
    return LoadFile(path + kH264LibraryFileName, error);
}

bool H264Library::LoadFile(const std::string& path, std::string* error) {
    // Clears the old binding first, so a failed load cannot leave the former entry points in
    // place.
    Unload();
    if (!library_.Open(path.c_str())) {
        if (error != nullptr) *error = library_.LastError();
        return false;
    }
    H264EntryPoints found;
    std::string missing;
    // Every lookup runs, so that the message names all missing entry points at once.
    bool all = Bind(library_, "H264_Dec_Init", &found.init, &missing);
    // Unlike &&, &= still evaluates its right side once all is false.
    all &= Bind(library_, "H264_Dec_Open", &found.open, &missing);
    all &= Bind(library_, "H264_Dec_Decode", &found.decode, &missing);
    all &= Bind(library_, "H264_Dec_Close", &found.close, &missing);
    all &= Bind(library_, "H264_Dec_DeInit", &found.deinit, &missing);
    all &= Bind(library_, "h264_decode_init_all", &found.decode_init_all, &missing);
    all &= Bind(library_, "h264_decode_init", &found.decode_init, &missing);
    all &= Bind(library_, "h264_decode_frame", &found.decode_frame, &missing);
    all &= Bind(library_, "h264_decode_end", &found.decode_end, &missing);
    all &= Bind(library_, "h264_decode_clean_all", &found.decode_clean_all, &missing);
    if (!all) {
        library_.Close();
        if (error != nullptr) *error = path + " lacks " + missing;
        return false;
    }
    // Assigned in place: decoders hold a reference to this member, not a copy.
    entry_points_ = found;
    return true;
}

bool H264Library::Unload() {
    // Nulling the pointers lets a decoder that outlives the library skip its close call.
    entry_points_ = H264EntryPoints{};
    return library_.Close();
}

// Constructed on the first call, which C++ makes thread-safe for a local static.
H264Library& ProcessH264Library() {
    static H264Library library;
    return library;
}

}  // namespace wz::decoders
