/* Every public header compiles alone as plain C (and, built with -m32, its 32-bit layout
 * assertions hold). */
#include <wzdecode/wzdec.h>
#include <wzdecode/wzdefs.h>
#include <wzdecode/wzindex.h>
#include <wzdecode/wzsp.h>

int main(void) {
    WZ_FRAME_INFO info = {0};
    DecOpenParam param = {0};
    WZIX_KEY_FRAME key = {0};
    return (int)info.payload_length + (int)param.play_mode + (int)key.width;
}
