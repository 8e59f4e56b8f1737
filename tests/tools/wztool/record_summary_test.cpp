// The JSON text of a record: any bytes give one line of printable ASCII that reads back as
// the same characters, each byte one Latin-1 character.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "record_summary.h"

namespace {

using wz::tool::Json;

TEST(RecordText, EveryByteRoundTripsThroughOneAsciiJsonLine) {
    std::vector<uint8_t> bytes;
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<uint8_t>(b));
    bytes.insert(bytes.end(), {'"', '\\', 0xFF, 0x00, '/'});
    const std::string line = wz::tool::JsonLine(wz::tool::TextOf(bytes.data(), bytes.size()));
    for (char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << static_cast<int>(c);
    const std::u32string back = [&] {
        std::u32string out;
        const std::string utf8 = Json::parse(line).get<std::string>();
        for (size_t i = 0; i < utf8.size(); ++i) {
            const auto c = static_cast<uint8_t>(utf8[i]);
            out += c < 0x80 ? char32_t{c}
                            : char32_t((c & 0x1F) << 6 | (static_cast<uint8_t>(utf8[++i]) & 0x3F));
        }
        return out;
    }();
    ASSERT_EQ(back.size(), bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(back[i], char32_t{bytes[i]}) << i;
}

}  // namespace
