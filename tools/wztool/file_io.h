// Whole-file reads and writes, reporting failures with the system's reason.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wz::tool {

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);
bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

}  // namespace wz::tool
