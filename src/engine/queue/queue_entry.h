// One buffer of a frame queue and its description; the same shape is the transfer record
// that producers fill for Commit and consumers receive from Peek.
#pragma once

#include <cstdint>

namespace wz {

// Index into QueueEntry::payload of each word the engine uses (words 1-6 of the queue's
// description are indices 0-5).
enum QueuePayloadWord : int {
    kPictureWidthWord = 0,   // pixels
    kPictureHeightWord = 1,  // pixels
    kPlayTimeLowWord = 3,    // presentation time in ms, low 32 bits
    kPlayTimeHighWord = 4,   // presentation time in ms, high 32 bits
    kSoundBitsPerSampleWord = 0,
    kSoundSampleRateWord = 1,  // Hz
    kSoundByteCountWord = 5,   // PCM bytes in the buffer
};

inline constexpr int kQueuePayloadWords = 6;

struct QueueEntry {
    QueueEntry* next = nullptr;      // toward the tail of its list; null at the tail
    QueueEntry* previous = nullptr;  // toward the head; null at the head
    // In a queue: the entry's buffer inside the pool block, fixed while the pool lives.
    // In a transfer record: filled by Peek; not read by Commit.
    uint8_t* buffer = nullptr;
    uint32_t payload[kQueuePayloadWords] = {};
};

}  // namespace wz
