// The loader's entry point on Windows: attach and detach of the process.
#include <windows.h>

#include "dllmain.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            // Thread attach and detach have nothing to do.
            DisableThreadLibraryCalls(instance);
            try {
                wz::dllmain::Attach();  // ends the process when an outside library is missing
            } catch (...) {
                return FALSE;  // no memory for the set-up: the load fails
            }
            return TRUE;
        case DLL_PROCESS_DETACH:
            // A non-null reserved means the process is ending: the system has already ended
            // every other thread, wherever it was (a timer tick inside an instance's lock, a
            // sound delivery), so closing instances could wait on locks and threads that
            // will never move. The system reclaims everything; detach runs at FreeLibrary.
            if (reserved != nullptr) return TRUE;
            try {
                wz::dllmain::Detach();
            } catch (...) {
            }
            return TRUE;
        default:
            return TRUE;
    }
}
