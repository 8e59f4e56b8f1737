// A recording as an AVS camera writes it, with text records among the pictures and the
// sound, and what each public entry point makes of it, for the tests that feed it from
// memory the library may only read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wz::api_test {

// H.264 at 176x144 with B frames, G.711 sound behind every picture, a text record behind
// every key frame and one as the last record. Empty (with a failure added) when the encoder
// fails.
std::vector<uint8_t> TextHeavyAvsStream();

// Chunk lengths the feeders cut the stream into, one after the other, the last one cut to
// what is left; 0 stands for the whole rest.
inline constexpr uint32_t kChunkPlans[][3] = {{0, 0, 0}, {4096, 4096, 4096}, {7, 333, 1000}, {1, 24, 61}};

// What a parser handle gives, record by record: kind, length, bytes, and for text records
// the text as read up to its terminating zero.
std::string ParsedRecords(const uint8_t* stream, size_t size, const uint32_t (&plan)[3]);
// What a key-frame index holds after the whole stream: every key frame's offset and time.
std::string IndexedKeyFrames(const uint8_t* stream, size_t size, const uint32_t (&plan)[3]);
// What a playback instance in direct delivery hands to its callback: picture sizes and a
// checksum of their bytes, and the sound's byte count.
std::string PlayedOutput(const uint8_t* stream, size_t size, const uint32_t (&plan)[3]);

}  // namespace wz::api_test
