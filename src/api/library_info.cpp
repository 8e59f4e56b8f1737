// Identity of the library build, kept in one place for the tool and the informational API.
#include "api/library_info.h"

namespace wz {

const char* LibraryName() {
    return "wzdecode";
}

}  // namespace wz
