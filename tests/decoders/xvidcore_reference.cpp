// Reference decoding with xvidcore called directly.
#include "xvidcore_reference.h"

#include <xvid.h>

namespace wz::decoders::testing {

// Runs the frames in order through a single decoder handle, since predicted pictures build on
// those decoded before. Each frame is fed in as many calls as its headers need, then its planes
// land in one packed buffer. The first frame without a picture ends the loop, and the handle is
// destroyed on that path too.
bool XvidcoreDecode(const std::vector<samplegen::EncodedFrame>& frames, int w, int h, bool deblock,
                    std::vector<Picture>* pictures, std::string* error,
                    std::vector<std::vector<uint8_t>>* quantizers) {
    xvid_gbl_init_t init{};
    init.version = XVID_VERSION;
    xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr);
    xvid_dec_create_t create{};
    create.version = XVID_VERSION;
    create.width = w;
    create.height = h;
    // Failing here leaves the caller's vectors as they were, because they are cleared only further
    // down.
    if (xvid_decore(nullptr, XVID_DEC_CREATE, &create, nullptr) < 0) {
        *error = "xvidcore: no instance";
        return false;
    }
    const size_t luma = static_cast<size_t>(w) * h;
    bool ok = true;
    pictures->clear();
    if (quantizers != nullptr) quantizers->clear();
    // Rounds up so that a partial macroblock counts: width 176 gives 11 columns, 180 gives 12.
    const int columns = (w + 15) / 16;
    const int rows = (h + 15) / 16;
    for (size_t i = 0; ok && i < frames.size(); ++i) {
        Picture picture(luma * 3 / 2, 0);
        std::vector<uint8_t> input = frames[i].data;  // xvidcore takes a non-const bitstream
        int consumed = 0;
        xvid_dec_stats_t stats{};
        do {
            xvid_dec_frame_t frame{};
            frame.version = XVID_VERSION;
            frame.general = deblock ? (XVID_DEBLOCKY | XVID_DEBLOCKUV) : 0;
            frame.bitstream = input.data() + consumed;
            frame.length = static_cast<int>(input.size()) - consumed;
            frame.output.csp = XVID_CSP_PLANAR;
            frame.output.plane[0] = picture.data();
            frame.output.plane[1] = picture.data() + luma;
            // At 176 x 144 luma is 25344 bytes, so this plane starts at 31680 of 38016.
            frame.output.plane[2] = picture.data() + luma * 5 / 4;
            frame.output.stride[0] = w;
            frame.output.stride[1] = frame.output.stride[2] = w / 2;
            // Cleared before each call, so a type left from a VOL header cannot pass for this
            // call's result.
            stats = xvid_dec_stats_t{};
            stats.version = XVID_VERSION;
            const int used = xvid_decore(create.handle, XVID_DEC_DECODE, &frame, &stats);
            if (used <= 0) break;
            consumed += used;
        } while (stats.type == XVID_TYPE_VOL && consumed < static_cast<int>(input.size()));
        // Picture types are positive; a header alone or nothing decoded gives zero or less.
        if (stats.type <= 0) {
            *error = "xvidcore: no picture for frame " + std::to_string(i);
            ok = false;
        } else if (quantizers != nullptr) {
            std::vector<uint8_t> table(static_cast<size_t>(columns) * rows, 0);
            // Copied entry by entry because the source rows are qscale_stride apart, not columns;
            // without a table the zeros stay.
            if (stats.data.vop.qscale != nullptr) {
                for (int r = 0; r < rows; ++r)
                    for (int c = 0; c < columns; ++c)
                        table[static_cast<size_t>(r) * columns + c] = static_cast<uint8_t>(
                            stats.data.vop.qscale[r * stats.data.vop.qscale_stride + c]);
            }
            quantizers->push_back(std::move(table));
        }
        pictures->push_back(std::move(picture));
    }
    xvid_decore(create.handle, XVID_DEC_DESTROY, nullptr, nullptr);
    return ok;
}

}  // namespace wz::decoders::testing
