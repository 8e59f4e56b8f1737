// Most-significant-bit-first reader of the bit fields and Exp-Golomb codes in codec headers.
// Reads past the end give zero bits and mark the read as failed; no byte outside the span is
// ever touched. Header only, so that the tool reads headers as the library does.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "parsing/byte_load.h"

namespace wz::parsing {

// The next bits of a reader, the first in the top bit, topped up by its byte source.
struct BitCache {
    // A source tops the cache up until it holds more than this many bits (57 to 64).
    static constexpr int kTopUpFloor = 56;

    uint64_t bits = 0;  // the bits below `count` are zero
    int count = 0;      // bits in `bits`
    int real = 0;       // of those, bits from the payload (the rest: zeros past its end)

    // One byte below the cached bits; count <= kTopUpFloor.
    void Append(uint64_t byte, bool from_payload) {
        bits |= byte << (kTopUpFloor - count);
        count += 8;
        if (from_payload) real += 8;
    }
    // Whole bytes that fit below the cached bits: 1..8 when count <= kTopUpFloor.
    int room() const { return (64 - count) / 8; }
    // The first n bytes of word (big-endian, the first byte in the top bits); n <= room().
    void AppendBytes(uint64_t word, int n) {
        bits |= (word & LeadingBytes(n)) >> count;
        count += 8 * n;
        real += 8 * n;
    }
    // A mask of the first n bytes of a big-endian word; n 1..8.
    static uint64_t LeadingBytes(int n) {
        return n == 8 ? ~uint64_t{0} : ~(~uint64_t{0} >> (8 * n));
    }
};

// The bytes of a span as they are (MPEG-4 headers, already unescaped data).
class PlainBytes {
  public:
    PlainBytes(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

    void TopUp(BitCache& cache) {
        if (end_ - p_ >= 8) {
            const int n = cache.room();
            cache.AppendBytes(LoadBe64(p_), n);
            p_ += n;
            return;
        }
        while (cache.count <= BitCache::kTopUpFloor) {
            const bool real = p_ < end_;
            cache.Append(real ? *p_++ : 0, real);
        }
    }

  private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// Source: a byte source with TopUp(BitCache&), which tops the cache up to more than
// kTopUpFloor bits (zero bits past its end).
template <class Source>
class BasicBitReader {
  public:
    BasicBitReader(const uint8_t* data, size_t size) : source_(data, size) {}
    explicit BasicBitReader(std::span<const uint8_t> bytes)
        : BasicBitReader(bytes.data(), bytes.size()) {}

    uint32_t Bits(int count) {  // count 0..32
        if (count <= 0) return 0;
        if (count > cache_.count) Fill();
        const auto value = static_cast<uint32_t>(cache_.bits >> (64 - count));
        Consume(count);
        return value;
    }
    bool Bit() { return Bits(1) != 0; }
    // Exp-Golomb codes; values that do not fit 32 bits mark the read as failed.
    uint32_t Ue() {
        // The cache is topped up only when the code may run past it: the bits are the same
        // whenever they are fetched (past the payload's end, zeros and the same failure).
        int zeros = std::countl_zero(cache_.bits);  // 64 for an empty cache
        if (2 * zeros + 1 > cache_.count) {
            Fill();
            if (cache_.bits == 0) {  // more than 56 leading zeros: no code of 32 bits
                failed_ = true;
                return 0;
            }
            zeros = std::countl_zero(cache_.bits);
        }
        if (zeros > 31) {
            failed_ = true;
            return 0;
        }
        if (zeros <= 28) {
            // The whole code (2 * zeros + 1 <= 57 bits) is in the cache.
            const int length = 2 * zeros + 1;
            const auto code = static_cast<uint32_t>(cache_.bits >> (64 - length));  // < 2^29
            Consume(length);
            return code - 1;
        }
        Consume(zeros + 1);
        return ((1u << zeros) - 1) + Bits(zeros);
    }
    int32_t Se() {
        const uint32_t code = Ue();
        const int32_t magnitude = static_cast<int32_t>((code >> 1) + (code & 1));
        return (code & 1) ? magnitude : -magnitude;
    }
    void Skip(int count) {  // any count
        while (count > 0) {
            const int take = count > 32 ? 32 : count;
            Bits(take);
            count -= take;
        }
    }
    bool failed() const { return failed_; }
    // Bits read or skipped so far, counted from the source's first bit.
    size_t position() const { return pulled_bits_ - static_cast<size_t>(cache_.count); }

  private:
    void Fill() {
        // Full enough already when a long run of zero bits asks again.
        if (cache_.count > BitCache::kTopUpFloor) return;
        const int before = cache_.count;
        source_.TopUp(cache_);
        pulled_bits_ += static_cast<size_t>(cache_.count - before);
    }
    void Consume(int count) {  // count <= cache_.count
        cache_.bits = count == 64 ? 0 : cache_.bits << count;
        cache_.count -= count;
        if (count > cache_.real) failed_ = true;
        cache_.real = count > cache_.real ? 0 : cache_.real - count;
    }

    Source source_;
    BitCache cache_;
    size_t pulled_bits_ = 0;  // every bit the source has put into the cache
    bool failed_ = false;
};

using BitReader = BasicBitReader<PlainBytes>;

}  // namespace wz::parsing
