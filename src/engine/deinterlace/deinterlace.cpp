// Which pictures get the comb filter, and which kernel runs it.
#include "engine/deinterlace/deinterlace.h"

#include <atomic>

#include "engine/deinterlace/deinterlace_kernels.h"

namespace wz {
namespace {

struct Kernel {
    deinterlace::BandKernel filter;
    const char* name;
};

constexpr Kernel kReference{deinterlace::FilterBandsScalar, "scalar"};

// Chosen once, on first use, from what the CPU supports.
const Kernel& FastestKernel() {
    static const Kernel fastest = [] {
#if defined(WZ_DEINTERLACE_HAVE_SSE2)
        if (deinterlace::Sse2Supported()) return Kernel{deinterlace::FilterBandsSse2, "sse2"};
#endif
        return kReference;
    }();
    return fastest;
}

// Polled without lock by every filtering thread; written by SetDeinterlaceReferenceOnly.
std::atomic<bool> reference_only{false};

const Kernel& ActiveKernel() {
    return reference_only.load(std::memory_order_relaxed) ? kReference : FastestKernel();
}

struct Size {
    uint32_t width;
    uint32_t height;
};

constexpr Size kStandardDefinitionSizes[] = {{704, 576}, {704, 480}, {352, 576}, {352, 480}};

}  // namespace

bool DeinterlaceSelected(uint32_t interlace_mode, uint32_t width, uint32_t height) {
    switch (interlace_mode) {
        case 0:
        case 1:
        case 3:
            for (const Size& size : kStandardDefinitionSizes) {
                if (size.width == width && size.height == height) return true;
            }
            return false;
        case 5:
            return width == 640 && height == 480;
        default:
            return false;
    }
}

void DeinterlaceIfSelected(uint32_t interlace_mode, uint8_t* picture, uint32_t width,
                           uint32_t height) {
    if (DeinterlaceSelected(interlace_mode, width, height))
        DeinterlacePicture(picture, width, height);
}

void DeinterlacePicture(uint8_t* picture, uint32_t width, uint32_t height) {
    // Only whole bands: their ninth row is at most the first chroma row.
    const uint32_t bands = height / 8;
    if (picture == nullptr || bands == 0 || deinterlace::GroupCount(width) == 0) return;
    ActiveKernel().filter(picture, width, bands);
}

void SetDeinterlaceReferenceOnly(bool only) {
    reference_only.store(only, std::memory_order_relaxed);
}

const char* ActiveDeinterlaceKernel() {
    return ActiveKernel().name;
}

}  // namespace wz
