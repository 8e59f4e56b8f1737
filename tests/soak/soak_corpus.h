// The streams the soak feeds: good, damaged (overwritten payload runs, cuts, sequence gaps),
// size-changing and random ones, in both video codecs and all three formats, with sound.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wz::soak {

struct PictureSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

struct SoakStream {
    std::string name;
    std::vector<uint8_t> bytes;
    // Sizes its key frames announce; a picture of another size after this stream is a fault.
    std::vector<PictureSize> sizes;
    // Random bytes may by chance form frames of any size: size checks are off after them.
    bool random = false;
};

// Builds the corpus from the seed; false with a message when the test pattern cannot be
// encoded.
bool BuildCorpus(uint32_t seed, std::vector<SoakStream>* corpus, std::string* error);

}  // namespace wz::soak
