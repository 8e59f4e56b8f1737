// Reference decoding with xvidcore called directly, for checking the libavcodec backend of
// Mpeg4Decoder against the pictures xvidcore gives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "av_reference.h"

namespace wz::decoders::testing {

// Decodes the w x h frames with one xvidcore instance, one call per VOL header and one for
// the picture, as it asks; deblocked by xvidcore's own luma and chroma post-processing when
// deblock is set. One packed picture per frame; false with a message when a call fails or a
// frame gives no picture. With quantizers, also each picture's macroblock quantizers as
// xvidcore reports them, (w + 15) / 16 to a row.
bool XvidcoreDecode(const std::vector<samplegen::EncodedFrame>& frames, int w, int h, bool deblock,
                    std::vector<Picture>* pictures, std::string* error,
                    std::vector<std::vector<uint8_t>>* quantizers = nullptr);

}  // namespace wz::decoders::testing
