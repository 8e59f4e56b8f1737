// Reading the muxer's audio input.
#include "audio_input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>

#include "samplegen/g711_encode.h"
#include "sound_resample.h"
#include "writer/stream_writer.h"

namespace wz::tool {
namespace {

// Loads a sound file whole and turns it into bytes of the chosen codec for an 8000 Hz mono stream.
// A file with a RIFF/WAVE header goes through a chunk walk that needs the format chunk before the
// data chunk; G.711 data is taken over as it is, while PCM and float become 16-bit samples and are
// then encoded. Any other file is taken as raw bytes already in the chosen codec. Failures return
// false with a message.
constexpr uint32_t kSampleRate = 8000;
constexpr uint16_t kWavPcm = 1;
constexpr uint16_t kWavAlaw = 6;
constexpr uint16_t kWavUlaw = 7;

// Reads a little-endian number of up to 4 bytes, highest byte first: 40 1F 00 00 gives 0x1F40, or
// 8000. It checks no bounds, so the caller must know the bytes are there.
uint32_t Le(const std::vector<uint8_t>& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + i];
    return v;
}

bool Fail(std::string* error, std::string message) {
    *error = std::move(message);
    return false;
}

// Where a WAV format chunk keeps the sample format of WAVE_FORMAT_EXTENSIBLE.
constexpr uint16_t kWavExtensible = 0xFFFE;
constexpr uint16_t kWavFloat = 3;
constexpr size_t kExtensibleFormatSize = 40;
// The subformat is a GUID whose first two bytes hold the ordinary format tag.
constexpr size_t kExtensibleSubformatAt = 24;

// Expects the tag with WAVE_FORMAT_EXTENSIBLE already resolved; a pair that has no layout here
// gives nullopt, which the caller reports as an error.
std::optional<PcmLayout> LayoutOf(uint16_t tag, uint16_t bits) {
    if (tag == kWavPcm) {
        if (bits == 8) return PcmLayout::kU8;
        if (bits == 16) return PcmLayout::kS16;
        if (bits == 24) return PcmLayout::kS24;
        if (bits == 32) return PcmLayout::kS32;
    } else if (tag == kWavFloat) {
        if (bits == 32) return PcmLayout::kF32;
        if (bits == 64) return PcmLayout::kF64;
    }
    return std::nullopt;
}

// "resampled from 16000 Hz and downmixed from 2 channels", for the muxer's summary.
std::string DescribeConversion(uint32_t rate, uint32_t channels, uint16_t tag, uint16_t bits) {
    std::string text;
    if (rate != kSampleRate) text = "resampled from " + std::to_string(rate) + " Hz";
    if (channels != 1)
        text += (text.empty() ? "" : " and ") + std::string("downmixed from ") +
                std::to_string(channels) + " channels";
    // 24-bit stereo at 8000 Hz reads "downmixed from 2 channels, converted from 24-bit PCM".
    if (tag != kWavPcm || bits != 16)
        text += (text.empty() ? "" : ", ") + std::string("converted from ") +
                std::to_string(bits) + "-bit " + (tag == kWavFloat ? "float" : "PCM");
    return text;
}

// Replaces a WAV file's bytes by its samples in the chosen codec; *conversion tells what
// was done to fit 8000 Hz mono.
bool DecodeWav(std::vector<uint8_t>& file, uint32_t codec, std::string* conversion,
               std::string* error) {
    // Skips "RIFF", the 4-byte file size and "WAVE"; the first chunk follows.
    size_t pos = 12;
    bool have_format = false;
    uint16_t tag = 0;
    uint16_t bits = 0;
    uint32_t channels = 0;
    uint32_t rate = 0;
    while (pos + 8 <= file.size()) {
        const uint32_t size = Le(file, pos + 4, 4);
        const size_t body = pos + 8;
        // Cannot wrap, because the loop condition guarantees the 8 header bytes.
        const size_t available = file.size() - body;
        if (std::memcmp(&file[pos], "fmt ", 4) == 0) {
            if (size < 16 || available < 16) return Fail(error, "WAV format chunk too short");
            tag = static_cast<uint16_t>(Le(file, body, 2));
            channels = Le(file, body + 2, 2);
            rate = Le(file, body + 4, 4);
            bits = static_cast<uint16_t>(Le(file, body + 14, 2));
            // Without the longer chunk the extensible tag stays, and the data chunk is then
            // refused as an unknown format.
            if (tag == kWavExtensible && size >= kExtensibleFormatSize &&
                available >= kExtensibleFormatSize)
                tag = static_cast<uint16_t>(Le(file, body + kExtensibleSubformatAt, 2));
            have_format = true;
        } else if (std::memcmp(&file[pos], "data", 4) == 0) {
            if (!have_format) return Fail(error, "WAV data chunk before its format chunk");
            const size_t length =
                std::min<size_t>(size, available);  // a cut file keeps what it has
            const std::span<const uint8_t> data(file.data() + body, length);
            if (tag == kWavUlaw || tag == kWavAlaw) {
                // The first test refuses mu-law data for another codec and other data for mu-law;
                // the second is needed for A-law data with pcm16, which the first lets through.
                if ((tag == kWavUlaw) != (codec == writer::kAudioUlaw) ||
                    (codec != writer::kAudioUlaw && codec != writer::kAudioAlaw))
                    return Fail(error, "WAV holds G.711 of another law than the chosen codec");
                if (channels != 1 || rate != kSampleRate)
                    return Fail(error, "A-law and mu-law WAV audio must be 8000 Hz mono");
                file.assign(data.begin(), data.end());
                return true;
            }
            const std::optional<PcmLayout> layout = LayoutOf(tag, bits);
            if (!layout)
                return Fail(error, "WAV holds neither PCM (8, 16, 24, 32-bit or float) nor the "
                                   "chosen G.711 law");
            std::vector<int16_t> samples;
            // Sound already in the stream's form skips the conversion, and *conversion stays as it
            // was.
            if (*layout == PcmLayout::kS16 && channels == 1 && rate == kSampleRate) {
                // An odd last byte, as in a cut file, is dropped.
                samples.resize(data.size() / 2);
                for (size_t i = 0; i < samples.size(); ++i)
                    samples[i] = static_cast<int16_t>(data[2 * i] | data[2 * i + 1] << 8);
            } else {
                if (!ToStreamSound({*layout, rate, channels, data}, &samples, error))
                    return false;
                *conversion = DescribeConversion(rate, channels, tag, bits);
            }
            if (codec == writer::kAudioPcm16) {
                // The samples are a separate copy by now, so the file buffer can be reused; data
                // must not be read after this.
                file.resize(samples.size() * 2);
                for (size_t i = 0; i < samples.size(); ++i) {
                    const auto v = static_cast<uint16_t>(samples[i]);
                    file[2 * i] = static_cast<uint8_t>(v);
                    file[2 * i + 1] = static_cast<uint8_t>(v >> 8);
                }
            } else {
                file = codec == writer::kAudioUlaw ? samplegen::EncodeUlaw(samples)
                                                   : samplegen::EncodeAlaw(samples);
            }
            return true;
        }
        // A chunk that claims more than the file holds leaves no place to look for the next one,
        // so the search ends in the error below.
        if (size > available) break;
        // RIFF chunks are padded to even length, and the size field leaves out the pad byte: a
        // chunk of 17 bytes takes up 18.
        pos = body + size + (size & 1);
    }
    return Fail(error, "WAV file without format and data chunks");
}

}  // namespace

// Returns 0 for an unknown name, which LoadAudio turns into its error.
uint32_t AudioCodecCode(const std::string& codec_name) {
    if (codec_name == "ulaw") return writer::kAudioUlaw;
    if (codec_name == "alaw") return writer::kAudioAlaw;
    if (codec_name == "pcm16") return writer::kAudioPcm16;
    return 0;
}

bool LoadAudio(const std::string& path, const std::string& codec_name, AudioInput* out,
               std::string* error) {
    const uint32_t codec = AudioCodecCode(codec_name);
    if (codec == 0)
        return Fail(error, "unknown audio codec '" + codec_name + "' (ulaw, alaw or pcm16)");
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(error, "cannot open audio file " + path + ": " + std::strerror(errno));
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    if (in.bad()) return Fail(error, "cannot read audio file " + path);
    // The size test comes first, so a file under 12 bytes is never compared past its end and
    // counts as raw sound.
    const bool wav = file.size() >= 12 && std::memcmp(file.data(), "RIFF", 4) == 0 &&
                     std::memcmp(file.data() + 8, "WAVE", 4) == 0;
    if (wav && !DecodeWav(file, codec, &out->conversion, error)) return false;
    out->codec = codec;
    out->bytes_per_sample = codec == writer::kAudioPcm16 ? 2 : 1;
    // Concerns raw pcm16 input: WAV samples leave DecodeWav as whole 16-bit values, and one-byte
    // codecs fit any length.
    if (file.size() % out->bytes_per_sample != 0)
        return Fail(error, "16-bit audio file of odd length");
    out->bytes = std::move(file);
    return true;
}

}  // namespace wz::tool
