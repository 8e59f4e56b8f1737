// Identity of the library build.
#pragma once

namespace wz {

const char* LibraryName();

}  // namespace wz
