// The audio decoder: every encoding code, its input limits and the G.711 reference points.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoders/audio_decoder.h"
#include "decoders/g711_tables.h"
#include "decode_calls.h"
#include "samplegen/g711_encode.h"

namespace wz::decoders {
namespace {

using Bytes = std::vector<uint8_t>;

int16_t Sample(const Bytes& pcm, size_t index) {
    return static_cast<int16_t>(pcm[2 * index] | (pcm[2 * index + 1] << 8));
}

// An output buffer larger than anything expected, with a guard pattern that shows how far
// the decoder wrote.
struct Output {
    Bytes bytes = Bytes(16384, 0xEE);
    size_t Written() const {
        size_t n = bytes.size();
        while (n > 0 && bytes[n - 1] == 0xEE) --n;
        return n;
    }
};

Bytes AdpcmPayload(int16_t predictor, int16_t step, const Bytes& codes) {
    Bytes payload(4 + codes.size());
    payload[0] = static_cast<uint8_t>(predictor);
    payload[1] = static_cast<uint8_t>(predictor >> 8);
    payload[2] = static_cast<uint8_t>(step);
    payload[3] = static_cast<uint8_t>(step >> 8);
    for (size_t i = 0; i < codes.size(); ++i) payload[4 + i] = codes[i];
    return payload;
}

struct LengthCase {
    int32_t encoding;
    int32_t input_length;
    int32_t expected_output;
};

TEST(AudioDecoder, OutputLengthPerCodeAndLimit) {
    const LengthCase cases[] = {
        {11, 100, 0},          // produces nothing
        {12, 4096, 4096},      // 16-bit PCM copied whole
        {13, 4, 0},            // ADPCM header only
        {13, 5, 4},            // one code byte: two samples
        {13, 1028, 4096},      // the largest payload decoded whole
        {13, 2000, 4096},      // cut at 1028 bytes
        {14, 2048, 4096},      // A-law at its cap
        {14, 3000, 4096},      // cut at 2048 bytes
        {22, 1000, 2000},      // mu-law
        {22, 4096, 4096},      // cut at 2048 bytes, so the 4096-byte buffer is never passed
        {30, 4096, 4096},      // pass-through at its cap
        {30, 4097, 0},         // over-long: dropped
        {31, 17, 17},
        {8, 4096, 4096},       // the signed 8-bit default
        {-3, 4097, 0},
        {12, 0, 0},            // nothing in, nothing out
        {12, -1, 0},
    };
    Bytes input(8192, 0x33);
    for (const LengthCase& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.encoding) + ", " + std::to_string(c.input_length) +
                     " bytes");
        PcmAudioDecoder decoder;
        Output out;
        EXPECT_EQ(DecodeAudio(decoder, input.data(), c.input_length, out.bytes.data(), c.encoding),
                  c.expected_output);
        EXPECT_EQ(decoder.output_length(), static_cast<uint32_t>(c.expected_output));
        EXPECT_EQ(out.Written(), static_cast<size_t>(c.expected_output));
    }
}

TEST(AudioDecoder, PassThroughAndEightBitConversion) {
    PcmAudioDecoder decoder;
    const Bytes input = {0x00, 0xFF, 0x80, 0x7F, 0x01};
    Bytes out(16);
    for (int32_t code : {12, 30, 31}) {
        ASSERT_EQ(DecodeAudio(decoder, input.data(), 5, out.data(), code), 5);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), input) << code;
    }
    ASSERT_EQ(DecodeAudio(decoder, input.data(), 5, out.data(), 99), 5);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), (Bytes{0x80, 0x7F, 0x00, 0xFF, 0x81}));
    EXPECT_EQ(decoder.Reset(), 0);
    EXPECT_EQ(decoder.output_length(), 5u);  // Reset changes nothing
}

TEST(AudioDecoder, AdpcmFollowsPredictorAndStep) {
    // Codes, low nibble first: +3, -1 (8|1), then 0 (repeat), +7.
    const Bytes payload = AdpcmPayload(1000, 100, {0x93, 0x70});
    PcmAudioDecoder decoder;
    Output out;
    ASSERT_EQ(DecodeAudio(decoder, payload.data(), 6, out.bytes.data(), 13), 8);
    // +3*100 -> 1300, step 100*230>>8 = 89; -1*89 -> 1211, step 79; +0 -> 1211, step 70;
    // +7*70 -> 1701.
    EXPECT_EQ(Sample(out.bytes, 0), 1300);
    EXPECT_EQ(Sample(out.bytes, 1), 1211);
    EXPECT_EQ(Sample(out.bytes, 2), 1211);
    EXPECT_EQ(Sample(out.bytes, 3), 1701);
}

TEST(AudioDecoder, AdpcmClampsPredictorAndKeepsStepAtLeast16) {
    // Magnitude 0 shrinks 16 towards 14, which is raised back to 16; the predictor clamps.
    PcmAudioDecoder decoder;
    Output out;
    Bytes payload = AdpcmPayload(32760, 16, {0x00, 0x01, 0x99});
    ASSERT_EQ(DecodeAudio(decoder, payload.data(), 7, out.bytes.data(), 13), 12);
    EXPECT_EQ(Sample(out.bytes, 0), 32760);
    EXPECT_EQ(Sample(out.bytes, 1), 32760);
    EXPECT_EQ(Sample(out.bytes, 2), 32767);  // +16 clamped
    EXPECT_EQ(Sample(out.bytes, 3), 32767);
    EXPECT_EQ(Sample(out.bytes, 4), 32767 - 16);
    EXPECT_EQ(Sample(out.bytes, 5), 32767 - 32);

    payload = AdpcmPayload(-32760, 2000, {0x0F});
    ASSERT_EQ(DecodeAudio(decoder, payload.data(), 5, out.bytes.data(), 13), 4);
    EXPECT_EQ(Sample(out.bytes, 0), -32768);
}

struct AdpcmCase {
    const char* what;
    int16_t predictor;
    int16_t step;
    Bytes codes;
    std::vector<int16_t> samples;
};

TEST(AudioDecoder, AdpcmStepGrowthAndSixteenBitWrap) {
    // Worked by hand: each step is (step * factor) >> 8, kept as its low 16 bits read as
    // signed, and 16 when that is below 16.
    const AdpcmCase cases[] = {
        // +7, -7, +7, 0: the step grows 100 -> 239 -> 573 -> 1374, then shrinks to 1234.
        {"growth by 614/256", 0, 100, {0xF7, 0x07}, {700, -973, 3038, 3038}},
        // +7 with step 30000: 30000 * 614 >> 8 = 71953, low 16 bits 6417; then -7 * 6417,
        // step 15390; +1; 0.
        {"wrap to a positive step", 0, 30000, {0xF7, 0x01}, {32767, -12152, 3238, 3238}},
        // 27000 * 614 >> 8 = 64757, read as signed -779: raised to 16.
        {"wrap below 16", 0, 27000, {0xF7}, {32767, 32767 - 7 * 16}},
    };
    for (const AdpcmCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes payload = AdpcmPayload(c.predictor, c.step, c.codes);
        PcmAudioDecoder decoder;
        Output out;
        ASSERT_EQ(DecodeAudio(decoder, payload.data(), static_cast<int32_t>(payload.size()), out.bytes.data(), 13),
                  static_cast<int32_t>(2 * c.samples.size()));
        for (size_t i = 0; i < c.samples.size(); ++i) EXPECT_EQ(Sample(out.bytes, i), c.samples[i]) << i;
    }
}

TEST(AudioDecoder, AdpcmHeaderStartsEveryFrameAfresh) {
    // No state carries over: the same payload decodes the same after another one.
    const Bytes first = AdpcmPayload(-500, 3000, {0x77, 0x77});
    const Bytes second = AdpcmPayload(12, 40, {0x1A, 0x93});
    PcmAudioDecoder decoder;
    Output alone;
    Output after;
    DecodeAudio(decoder, second.data(), 6, alone.bytes.data(), 13);
    DecodeAudio(decoder, first.data(), 6, after.bytes.data(), 13);
    DecodeAudio(decoder, second.data(), 6, after.bytes.data(), 13);
    EXPECT_EQ(Bytes(alone.bytes.begin(), alone.bytes.begin() + 8),
              Bytes(after.bytes.begin(), after.bytes.begin() + 8));
}

TEST(AudioDecoder, G711ReferencePoints) {
    struct Point {
        int32_t encoding;
        uint8_t code;
        int16_t linear;
    };
    const Point points[] = {
        {14, 0x55, -8},     {14, 0xD5, 8},      {14, 0x2A, -32256}, {14, 0xAA, 32256},
        {14, 0x54, -24},    {14, 0xD4, 24},     {14, 0x45, -264},   {14, 0xC5, 264},
        {22, 0x00, -32124}, {22, 0x80, 32124},  {22, 0x7F, -2},     {22, 0xFF, 2},
        {22, 0x7E, -8},     {22, 0xFE, 8},      {22, 0x70, -120},   {22, 0xF0, 120},
    };
    PcmAudioDecoder decoder;
    for (const Point& p : points) {
        Bytes out(2);
        ASSERT_EQ(DecodeAudio(decoder, &p.code, 1, out.data(), p.encoding), 2);
        EXPECT_EQ(Sample(out, 0), p.linear) << "code " << int(p.code) << " of " << p.encoding;
    }
}

TEST(AudioDecoder, G711TablesAreOddSymmetricAndMonotonic) {
    for (int code = 0; code < 128; ++code) {
        EXPECT_EQ(kALawTable[code], -kALawTable[code | 0x80]) << code;
        EXPECT_EQ(kMuLawTable[code], -kMuLawTable[code | 0x80]) << code;
    }
    // mu-law magnitude falls as the (inverted) code rises; A-law after undoing the even-bit
    // inversion rises with the code.
    for (int code = 0; code < 127; ++code) {
        EXPECT_GT(kMuLawTable[code + 0x80], kMuLawTable[code + 0x81]) << code;
        EXPECT_LT(kALawTable[(code ^ 0x55) | 0x80], kALawTable[((code + 1) ^ 0x55) | 0x80]) << code;
    }
}

TEST(AudioDecoder, G711ExpansionInvertsOurEncoders) {
    // The sample encoders quantise to the same levels: expanding an encoded level gives it
    // back, for every level of both laws.
    for (int code = 0; code < 256; ++code) {
        const auto a = static_cast<uint8_t>(code);
        EXPECT_EQ(samplegen::LinearToAlaw(kALawTable[a]), a) << code;
        if (a != 0x7F && a != 0xFF) {
            EXPECT_EQ(samplegen::LinearToUlaw(kMuLawTable[a]), a) << code;
        }
    }
}

// The request's PCM capacity bounds what is written: output that would not fit whole is
// dropped (Nothing, no byte written), output that fits exactly is written.
TEST(AudioDecoder, OutputBeyondThePcmCapacityIsDropped) {
    struct CapacityCase {
        int32_t encoding;
        int32_t input_length;
        uint32_t output_bytes;  // what the code makes of the input
    };
    const CapacityCase cases[] = {{12, 100, 100}, {13, 104, 400}, {14, 50, 100}, {22, 50, 100},
                                  {30, 60, 60},   {8, 70, 70}};
    const Bytes input(200, 0x42);
    PcmAudioDecoder decoder;
    for (const CapacityCase& c : cases) {
        for (uint32_t capacity : {c.output_bytes - 1, c.output_bytes}) {
            Output out;
            AudioRequest request;
            request.payload = {input.data(), static_cast<size_t>(c.input_length)};
            request.encoding = c.encoding;
            request.pcm = out.bytes.data();
            request.pcm_capacity = capacity;
            const AudioResult result = decoder.Decode(request);
            const bool fits = capacity == c.output_bytes;
            EXPECT_EQ(result.outcome, fits ? DecodeOutcome::Produced : DecodeOutcome::Nothing)
                << "code " << c.encoding << ", capacity " << capacity;
            EXPECT_EQ(result.pcm_bytes, fits ? c.output_bytes : 0u);
            EXPECT_EQ(out.Written(), fits ? c.output_bytes : 0u);
        }
    }
}

}  // namespace
}  // namespace wz::decoders
