// The bit reader against a plain reference: emulation-prevention bytes removed first (for
// the H.264 payload reader), then bits read one at a time. Payloads dense in zeros and 03
// bytes, at every length around the reader's word-wise paths, read as a random mix of bit
// counts and Exp-Golomb codes, by both byte sources.
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "parsing/rbsp_reader.h"

namespace {

using wz::parsing::BitReader;
using wz::parsing::RbspReader;

// Bits past the end read as zeros and mark the read as failed, as the reader promises.
class ReferenceReader {
  public:
    ReferenceReader(const std::vector<uint8_t>& nal, bool unescape) {
        int zeros = 0;
        for (uint8_t b : nal) {
            if (unescape && zeros >= 2 && b == 3) {
                zeros = 0;
                continue;
            }
            zeros = b == 0 ? zeros + 1 : 0;
            rbsp_.push_back(b);
        }
    }
    uint32_t Bit() {
        const size_t byte = at_ / 8;
        const int shift = 7 - static_cast<int>(at_ % 8);
        ++at_;
        if (byte >= rbsp_.size()) {
            failed_ = true;
            return 0;
        }
        return (rbsp_[byte] >> shift) & 1;
    }
    uint32_t Bits(int count) {
        uint32_t v = 0;
        for (int i = 0; i < count; ++i) v = v << 1 | Bit();
        return v;
    }
    // Codes of more than 31 leading zeros (or running off the end within 57 zeros) fail
    // without consuming, as in the reader.
    uint32_t Ue() {
        int zeros = 0;
        while (zeros < 64 && PeekBit(zeros) == 0) ++zeros;
        if (zeros > 31) {
            failed_ = true;
            return 0;
        }
        at_ += static_cast<size_t>(zeros) + 1;
        if (at_ > rbsp_.size() * 8) failed_ = true;
        return ((1u << zeros) - 1) + Bits(zeros);
    }
    bool failed() const { return failed_; }

  private:
    uint32_t PeekBit(int ahead) const {
        const size_t bit = at_ + static_cast<size_t>(ahead);
        if (bit / 8 >= rbsp_.size()) return 0;
        return (rbsp_[bit / 8] >> (7 - bit % 8)) & 1;
    }
    std::vector<uint8_t> rbsp_;
    size_t at_ = 0;
    bool failed_ = false;
};

struct Mix {
    const char* name;
    int zero_percent;   // bytes that are 00
    int three_percent;  // bytes that are 03
    int one_percent;    // bytes that are 01 (beside a zero they trouble word-wise zero tests)
};

// Reads a random mix of fields with Reader and with the reference, which must agree.
template <class Reader>
void ExpectAgreement(bool unescape) {
    const Mix mixes[] = {
        {"plain", 2, 2, 2},
        {"zero runs", 45, 10, 5},
        {"emulation prevention everywhere", 35, 35, 5},
        {"ones beside zeros", 30, 5, 40},
        {"all zeros", 100, 0, 0},
    };
    std::mt19937 rng(11);
    for (const Mix& mix : mixes) {
        for (int trial = 0; trial < 400; ++trial) {
            const size_t size = static_cast<size_t>(trial % 40);
            std::vector<uint8_t> nal(size);
            for (uint8_t& b : nal) {
                const int roll = static_cast<int>(rng() % 100);
                if (roll < mix.zero_percent) {
                    b = 0;
                } else if (roll < mix.zero_percent + mix.three_percent) {
                    b = 3;
                } else if (roll < mix.zero_percent + mix.three_percent + mix.one_percent) {
                    b = 1;
                } else {
                    b = static_cast<uint8_t>(rng());
                }
            }
            // Past the span the reader must not look: a different byte there changes nothing.
            std::vector<uint8_t> padded = nal;
            padded.resize(size + 8, 0x03);
            Reader reader(padded.data(), size);
            ReferenceReader reference(nal, unescape);
            for (int step = 0; step < 24; ++step) {
                const int op = static_cast<int>(rng() % 4);
                if (op == 0) {
                    ASSERT_EQ(reader.Ue(), reference.Ue()) << mix.name << " trial " << trial;
                } else {
                    const int count = op == 1 ? static_cast<int>(rng() % 33)
                                              : static_cast<int>(rng() % 9);
                    ASSERT_EQ(reader.Bits(count), reference.Bits(count))
                        << mix.name << " trial " << trial << " step " << step;
                }
                ASSERT_EQ(reader.failed(), reference.failed())
                    << mix.name << " trial " << trial << " step " << step;
            }
        }
    }
}

TEST(RbspReader, AgreesWithTheReferenceOnPayloadsDenseInZerosAndThrees) {
    ExpectAgreement<RbspReader>(true);
}

TEST(BitReader, AgreesWithTheReferenceOnPayloadsDenseInZerosAndThrees) {
    ExpectAgreement<BitReader>(false);
}

// The position counts every bit read, skipped or fetched past the end, and for the H.264
// payload reader the bits after emulation prevention, so an escape byte takes no room.
TEST(BitReader, PositionCountsEveryBitReadOrSkipped) {
    const uint8_t bytes[] = {0xA5, 0x00, 0x00, 0x03, 0x01, 0x80, 0xFF, 0x00};
    BitReader plain(bytes, sizeof bytes);
    RbspReader rbsp(bytes, sizeof bytes);
    const auto expect_at = [&](size_t plain_bits, size_t rbsp_bits) {
        EXPECT_EQ(plain.position(), plain_bits);
        EXPECT_EQ(rbsp.position(), rbsp_bits);
    };
    expect_at(0, 0);
    plain.Bits(3), rbsp.Bits(3);
    expect_at(3, 3);
    // Five bytes on: to 0x80, and without the escape byte to 0xFF.
    plain.Skip(37), rbsp.Skip(37);
    expect_at(40, 40);
    EXPECT_EQ(rbsp.Ue(), 0u);  // a leading 1
    plain.Bit();
    expect_at(41, 41);
    plain.Skip(60), rbsp.Skip(60);  // past the end: zeros, still counted
    expect_at(101, 101);
    EXPECT_TRUE(plain.failed());
    EXPECT_TRUE(rbsp.failed());
}

}  // namespace
