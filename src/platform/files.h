// The few file operations the run log needs, on plain paths.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wz::platform {

bool DirectoryExists(const char* path);

// Creates one folder (its parent must exist). True when it was made or exists already.
bool CreateDirectoryOneLevel(const char* path);

// Size in bytes of the file at path, or -1 when there is none.
int64_t FileSize(const char* path);

// Appends size bytes to the file at path, creating it when missing, in one write so that
// appends of other processes do not land inside it. False when it cannot be opened or the
// write is short.
bool AppendToFile(const char* path, const void* bytes, size_t size);

// Renames from to to, replacing to. False when from does not exist or the rename fails.
bool RenameFile(const char* from, const char* to);

// Deletes the file. False when it does not exist or cannot be deleted.
bool RemoveFile(const char* path);

}  // namespace wz::platform
