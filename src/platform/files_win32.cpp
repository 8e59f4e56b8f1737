// The few file operations the run log needs, on plain paths: the Win32 file functions
// (ANSI paths, the system's single-byte character set).
#include "platform/files.h"

#include <windows.h>

namespace wz::platform {

bool DirectoryExists(const char* path) {
    const DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CreateDirectoryOneLevel(const char* path) {
    if (CreateDirectoryA(path, nullptr)) return true;
    return GetLastError() == ERROR_ALREADY_EXISTS && DirectoryExists(path);
}

int64_t FileSize(const char* path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return -1;
    }
    return static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) |
                                data.nFileSizeLow);
}

bool AppendToFile(const char* path, const void* bytes, size_t size) {
    if (size > MAXDWORD) return false;
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end of the file as
    // it is at that moment, so the appends of other processes never overlap this one.
    HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE |
                              FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool wrote = WriteFile(file, bytes, static_cast<DWORD>(size), &written, nullptr) != 0;
    const bool closed = CloseHandle(file) != 0;
    return wrote && written == size && closed;
}

bool RenameFile(const char* from, const char* to) {
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

bool RemoveFile(const char* path) {
    return DeleteFileA(path) != 0;
}

}  // namespace wz::platform
