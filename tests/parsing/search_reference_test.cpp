// The jumping search against the literal byte-by-byte search on random and adversarial
// bytes: same records, same held bytes, same frame in progress after every call.
#include <gtest/gtest.h>

#include <random>

#include "parser_harness.h"
#include "test_streams.h"

namespace wz::parsing::testing {
namespace {

// Bytes drawn mostly from the pieces of magics and start codes, with valid and broken
// headers mixed in, so that partial matches, overlapping candidates and windows that
// straddle chunk edges are common.
std::vector<uint8_t> AdversarialBytes(size_t count, std::mt19937& rng) {
    static const uint8_t kAlphabet[] = {0x00, 0x00, 0x00, 0x01, 0xF0, 0xF1, 0xFA, 0xFB, 0xFC,
                                        0xFD, 0xFE, 'W',  'Z',  'A',  'V',  'E',  '0',  0x08};
    static const uint8_t kPieces[][8] = {
        {'W', 'Z', 'A', 'V'}, {'A', 'V', 'E', '0'}, {'W', 'Z', 'A', 'V', 'E', '0'},
        {0, 0, 1, 0xFD},      {0, 0, 1, 0xF0},      {0, 0, 0, 1, 0xFC},
    };
    std::vector<uint8_t> out;
    out.reserve(count + 16);
    while (out.size() < count) {
        switch (rng() % 4) {
        case 0: out.push_back(static_cast<uint8_t>(rng())); break;
        case 1: out.push_back(kAlphabet[rng() % std::size(kAlphabet)]); break;
        case 2: {
            const auto& piece = kPieces[rng() % std::size(kPieces)];
            for (uint8_t b : piece) {
                if (b == 0 && &b > &piece[3]) break;
                out.push_back(b);
            }
            break;
        }
        default:
            // A short, mostly small-valued run: header-like lengths and sequence numbers.
            for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(rng() % 3));
            break;
        }
    }
    out.resize(count);
    return out;
}

void ExpectSearchesAgree(Format format, const std::vector<uint8_t>& bytes, std::mt19937& rng) {
    for (int round = 0; round < 6; ++round) {
        const auto sizes = round == 0   ? FixedChunks(bytes.size(), bytes.size())
                           : round == 1 ? FixedChunks(bytes.size(), 1)
                                        : RandomChunks(bytes.size(), rng, 700);
        ParserRun fast(format);
        ParserRun literal(format, /*byte_by_byte_search=*/true);
        fast.FeedInChunks(bytes, sizes);
        literal.FeedInChunks(bytes, sizes);
        ASSERT_EQ(fast.records, literal.records) << "round " << round;
        ASSERT_EQ(fast.held, literal.held) << "round " << round;
        ASSERT_EQ(fast.missing, literal.missing) << "round " << round;
    }
}

class SearchAgreement : public ::testing::TestWithParam<Format> {};

TEST_P(SearchAgreement, OnRandomBytes) {
    std::mt19937 rng(5);
    for (int i = 0; i < 20; ++i) {
        std::vector<uint8_t> bytes(2000 + rng() % 5000);
        for (auto& b : bytes) b = static_cast<uint8_t>(rng());
        ExpectSearchesAgree(GetParam(), bytes, rng);
    }
}

TEST_P(SearchAgreement, OnAdversarialBytes) {
    std::mt19937 rng(6);
    for (int i = 0; i < 60; ++i) {
        ExpectSearchesAgree(GetParam(), AdversarialBytes(500 + rng() % 3000, rng), rng);
    }
}

// Real streams with bytes overwritten, dropped and repeated: many good headers, many broken
// ones, frames cut anywhere.
TEST_P(SearchAgreement, OnMutatedStreams) {
    std::mt19937 rng(8);
    for (int i = 0; i < 40; ++i) {
        const TestStream stream = MixedStream(GetParam(), static_cast<Damage>(i % 6), rng());
        std::vector<uint8_t> bytes = stream.bytes;
        const int edits = 1 + static_cast<int>(rng() % 12);
        for (int e = 0; e < edits && bytes.size() > 64; ++e) {
            const size_t at = rng() % (bytes.size() - 32);
            switch (rng() % 3) {
            case 0: bytes[at] = static_cast<uint8_t>(rng()); break;
            case 1: bytes.erase(bytes.begin() + static_cast<ptrdiff_t>(at),
                                bytes.begin() + static_cast<ptrdiff_t>(at + 1 + rng() % 30)); break;
            default: {
                const size_t from = rng() % (bytes.size() - 32);
                std::vector<uint8_t> piece(bytes.begin() + static_cast<ptrdiff_t>(from),
                                           bytes.begin() + static_cast<ptrdiff_t>(from + 1 + rng() % 31));
                bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(at), piece.begin(), piece.end());
            }
            }
        }
        ExpectSearchesAgree(GetParam(), bytes, rng);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, SearchAgreement,
                         ::testing::Values(Format::Standard, Format::Avs, Format::New),
                         [](const auto& info) {
                             return info.param == Format::Standard ? std::string("Std")
                                    : info.param == Format::Avs    ? std::string("Avs")
                                                                   : std::string("New");
                         });

}  // namespace
}  // namespace wz::parsing::testing
