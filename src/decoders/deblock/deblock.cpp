// Which kernel deblocks, and the picture's three planes handed to it.
#include "decoders/deblock/deblock.h"

#include <atomic>
#include <cstddef>

#include "decoders/deblock/deblock_kernels.h"

namespace wz::decoders {
namespace {

// Deblocks a packed I420 picture by running one plane kernel over Y, U and V in turn. The kernel
// comes from a shared atomic pointer that SelectDeblockingKernel stores; while it is null, each
// call resolves to the fastest kernel the CPU supports. No selection call is therefore needed
// before the first picture.
struct Kernel {
    deblock::PlaneKernel filter;
    const char* name;
};

constexpr Kernel kReference{deblock::DeblockPlaneScalar, "scalar"};
constexpr int32_t kMacroblockSize = 16;
constexpr int32_t kLumaMacroblockShift = 4;
constexpr int32_t kChromaMacroblockShift = 3;

static_assert(kDeblockingMaxWidth <= deblock::kMaxPlaneWidth);

// The kernel of `which`, or nullptr when this CPU or build has none.
const Kernel* KernelFor(DeblockingKernel which) {
#if defined(WZ_DEBLOCK_HAVE_X86)
    static const Kernel sse2{deblock::DeblockPlaneSse2, "sse2"};
    static const Kernel avx2{deblock::DeblockPlaneAvx2, "avx2"};
    // Function-local statics, so the CPU is probed once, on the first call, even when several
    // threads arrive together.
    static const bool has_sse2 = deblock::Sse2Supported();
    static const bool has_avx2 = has_sse2 && deblock::Avx2Supported();
#endif
    switch (which) {
        case DeblockingKernel::kScalar:
            return &kReference;
#if defined(WZ_DEBLOCK_HAVE_X86)
        case DeblockingKernel::kSse2:
            return has_sse2 ? &sse2 : nullptr;
        case DeblockingKernel::kAvx2:
            return has_avx2 ? &avx2 : nullptr;
        case DeblockingKernel::kFastest:
            return has_avx2 ? &avx2 : (has_sse2 ? &sse2 : &kReference);
#else
        case DeblockingKernel::kFastest:
            return &kReference;
        default:
            return nullptr;
#endif
    }
    return nullptr;
}

// Read without lock by every filtering thread; written by SelectDeblockingKernel.
std::atomic<const Kernel*> selected{nullptr};

const Kernel& ActiveKernel() {
    const Kernel* kernel = selected.load(std::memory_order_relaxed);
    return kernel != nullptr ? *kernel : *KernelFor(DeblockingKernel::kFastest);
}

}  // namespace

bool DeblockMpeg4Picture(uint8_t* picture, int32_t width, int32_t height,
                         const uint8_t* quantizers, int32_t quantizer_stride) {
    // The stride must cover a partly filled last macroblock: width 18 needs (18 + 15) / 16 = 2
    // quantizers per row.
    if (picture == nullptr || quantizers == nullptr || width <= 0 || height <= 0 ||
        width % 2 != 0 || height % 2 != 0 || width > kDeblockingMaxWidth ||
        quantizer_stride < (width + kMacroblockSize - 1) / kMacroblockSize)
        return false;
    // Read once, so a selection made meanwhile by another thread cannot mix kernels within one
    // picture.
    const deblock::PlaneKernel filter = ActiveKernel().filter;
    const auto luma_bytes = static_cast<size_t>(width) * static_cast<size_t>(height);
    const int32_t chroma_width = width / 2;
    const int32_t chroma_height = height / 2;
    filter({picture, width, height, width, kLumaMacroblockShift, quantizers, quantizer_stride});
    // With shift 3, chroma column 8 reads quantizer 1, the same macroblock as luma column 16.
    filter({picture + luma_bytes, chroma_width, chroma_height, chroma_width,
            kChromaMacroblockShift, quantizers, quantizer_stride});
    // V follows Y and a quarter-size U: at 352 x 288 it starts at 101376 * 5 / 4 = 126720. Even
    // sides make the division exact.
    filter({picture + luma_bytes * 5 / 4, chroma_width, chroma_height, chroma_width,
            kChromaMacroblockShift, quantizers, quantizer_stride});
    return true;
}

bool SelectDeblockingKernel(DeblockingKernel which) {
    const Kernel* kernel = KernelFor(which);
    // Returning before the store keeps the earlier selection in force.
    if (kernel == nullptr) return false;
    selected.store(kernel, std::memory_order_relaxed);
    return true;
}

const char* ActiveDeblockingKernel() {
    return ActiveKernel().name;
}

}  // namespace wz::decoders
