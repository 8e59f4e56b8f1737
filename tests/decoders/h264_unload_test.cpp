// Our libdllh264.so in a process that has no libavcodec of its own: loading it loads
// libavcodec and, through it, libraries whose load-time constructors allocate state they
// keep for the rest of the process (libpixman's implementation chain, libgomp's settings)
// and never free. Were the chain unloaded with our library, those blocks would lose their
// only references (LeakSanitizer: 12,392 bytes in 7 allocations from unloaded modules), and
// every reload would allocate them again; libavutil would also keep our log callback. Once
// loaded, the library and its dependencies stay, and the process exits without a leak.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "decoders/h264_library.h"
#include "decoders/h264_video_decoder.h"
#include "decode_calls.h"

namespace wz::decoders {
namespace {

bool Mapped(const std::string& name) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find(name) != std::string::npos) return true;
    }
    return false;
}

TEST(H264LibraryUnload, LibraryAndItsDependenciesStayLoaded) {
#if defined(_WIN32)
    GTEST_SKIP() << "dllh264.dll has libavcodec linked in: no shared dependency stays behind";
#endif
    ASSERT_FALSE(Mapped("libavcodec.so")) << "this test program must not link libavcodec";
    for (int cycle = 0; cycle < 2; ++cycle) {
        std::string error;
        ASSERT_TRUE(ProcessH264Library().LoadFromFolder(WZ_H264_LIBRARY_DIR, &error)) << error;
        {
            H264VideoDecoder decoder;
            ASSERT_EQ(decoder.Open(), 0);
            uint8_t picture[64 * 48 * 3 / 2];
            const uint8_t damaged[] = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21, 0xA0, 0x5A};
            DecodeH264(decoder, damaged, sizeof damaged, picture, 64, 48, 1);
            decoder.Close();
        }
        ASSERT_TRUE(ProcessH264Library().Unload());
        EXPECT_TRUE(Mapped("libdllh264.so"));
        EXPECT_TRUE(Mapped("libavcodec.so"));
    }
}

}  // namespace
}  // namespace wz::decoders
