#include "indexing/leading_bytes.h"

#include <algorithm>

#include "parsing/format_scan.h"

namespace wz::indexing {
namespace {

// The longest signature: a frame header's magic and the 20 bytes behind it.
constexpr size_t kSignatureSpan = 24;

}  // namespace

bool LeadingBytes::Add(const uint8_t* data, size_t length) {
    bytes_.insert(bytes_.end(), data, data + length);
    // Only the new bytes and the span before them can hold a signature not seen yet.
    const size_t from = scanned_ > kSignatureSpan ? scanned_ - kSignatureSpan : 0;
    const size_t span = std::min(bytes_.size() - from, size_t{UINT32_MAX});
    const parsing::FormatSignatures found =
        parsing::ScanForSignatures(bytes_.data() + from, static_cast<uint32_t>(span));
    scanned_ = bytes_.size();
    return found.standard || found.avs || found.new_video;
}

void LeadingBytes::Clear() {
    bytes_.clear();
    bytes_.shrink_to_fit();
    scanned_ = 0;
}

}  // namespace wz::indexing
