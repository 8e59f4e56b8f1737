// The exported timeline and index functions: thin wrappers, nothing thrown crosses them.
#include <new>

#include <wzdecode/wzindex.h>

#include "indexing/key_frame_index.h"
#include "indexing/timeline.h"

using wz::indexing::KeyFrameIndex;
using wz::indexing::TimedPicture;
using wz::indexing::Timeline;

namespace {

// The cast checks nothing: the handle must come from WZIX_TimelineCreate and not have been freed.
Timeline* AsTimeline(void* handle) {
    return static_cast<Timeline*>(handle);
}
const KeyFrameIndex* AsIndex(const void* handle) {
    return static_cast<const KeyFrameIndex*>(handle);
}
// Overload for the calls that change or free the index; a const handle picks the read-only one
// above.
KeyFrameIndex* AsIndex(void* handle) {
    return static_cast<KeyFrameIndex*>(handle);
}

}  // namespace

extern "C" {

// Returns null when the allocation fails. The caller owns the handle and gives it back through
// WZIX_TimelineFree.
WZ_API void* WZIX_CALL WZIX_TimelineCreate(void) {
    return new (std::nothrow) Timeline();
}

// A return of 0 does not mean a picture was counted: records that are not video or have no payload
// are skipped and give 0 too.
WZ_API int WZIX_CALL WZIX_TimelineAdd(void* timeline, const WZ_FRAME_INFO* record) {
    if (timeline == nullptr || record == nullptr) return -1;
    try {
        AsTimeline(timeline)->Add(*record);
        return 0;
    } catch (...) {
        return -1;  // out of memory: the record is not counted
    }
}

// Releases the pictures still held back for ordering; they are then fetched with
// WZIX_TimelineNext.
WZ_API int WZIX_CALL WZIX_TimelineFinish(void* timeline) {
    if (timeline == nullptr) return -1;
    try {
        AsTimeline(timeline)->Finish();
        return 0;
    } catch (...) {
        return -1;
    }
}

// Returns 1 with a picture, 0 when none is ready and -1 for a null argument. A 0 is not the end of
// the stream, as a later add or finish can make more pictures ready.
WZ_API int WZIX_CALL WZIX_TimelineNext(void* timeline, WZIX_PICTURE* out) {
    if (timeline == nullptr || out == nullptr) return -1;
    TimedPicture p;
    if (!AsTimeline(timeline)->Pop(&p)) return 0;
    *out = p.timed;
    return 1;
}

// Pictures not yet fetched are lost with the timeline.
WZ_API int WZIX_CALL WZIX_TimelineFree(void* timeline) {
    if (timeline == nullptr) return -1;
    delete AsTimeline(timeline);
    return 0;
}

WZ_API void* WZIX_CALL WZIX_Create(void) {
    try {
        // release() gives up ownership, so the index lives until the caller passes it to
        // WZIX_Free.
        return KeyFrameIndex::Create().release();
    } catch (...) {
        return nullptr;
    }
}

// An empty input counts as an error here, not as the end of the stream, which WZIX_Finish signals.
WZ_API int WZIX_CALL WZIX_Input(void* index, uint8_t* data, uint32_t length) {
    if (index == nullptr || data == nullptr || length == 0) return -1;
    try {
        return AsIndex(index)->Input(data, length);
    } catch (...) {
        return -1;
    }
}

WZ_API int WZIX_CALL WZIX_Finish(void* index) {
    if (index == nullptr) return -1;
    try {
        AsIndex(index)->Finish();
        return 0;
    } catch (...) {
        return -1;
    }
}

// A null handle gives 0, the same as an index without key frames.
WZ_API uint32_t WZIX_CALL WZIX_Count(const void* index) {
    if (index == nullptr) return 0;
    return static_cast<uint32_t>(AsIndex(index)->keys().size());
}

WZ_API int WZIX_CALL WZIX_Get(const void* index, uint32_t slot, WZIX_KEY_FRAME* out) {
    // Slots run from 0 to WZIX_Count - 1. The entry is copied out, so the caller holds no pointer
    // into the index.
    if (index == nullptr || out == nullptr || slot >= AsIndex(index)->keys().size()) return -1;
    *out = AsIndex(index)->keys()[slot];
    return 0;
}

WZ_API int32_t WZIX_CALL WZIX_FindTime(const void* index, int64_t time_us) {
    if (index == nullptr) return -1;
    return AsIndex(index)->FindTime(time_us);
}

WZ_API int32_t WZIX_CALL WZIX_FindDate(const void* index, int64_t date_us) {
    if (index == nullptr) return -1;
    return AsIndex(index)->FindDate(date_us);
}

// Without any picture there is no date: the call gives -1 and leaves the output as it was.
WZ_API int WZIX_CALL WZIX_FirstDate(const void* index, int64_t* date_us) {
    if (index == nullptr || date_us == nullptr || !AsIndex(index)->has_pictures()) return -1;
    *date_us = AsIndex(index)->first_picture().date_us;
    return 0;
}

WZ_API int WZIX_CALL WZIX_LastDate(const void* index, int64_t* date_us) {
    if (index == nullptr || date_us == nullptr || !AsIndex(index)->has_pictures()) return -1;
    *date_us = AsIndex(index)->last_picture().date_us;
    return 0;
}

WZ_API int WZIX_CALL WZIX_Duration(const void* index, int64_t* duration_us) {
    if (index == nullptr || duration_us == nullptr || !AsIndex(index)->has_pictures()) return -1;
    // The last picture's time is when it starts, so its own span is added: at 25 frames per
    // second, a start of 9,960,000 gives 10,000,000.
    const WZIX_PICTURE last = AsIndex(index)->last_picture();
    *duration_us = last.time_us + wz::indexing::PictureSpan(1, last.frame_rate);
    return 0;
}

WZ_API int WZIX_CALL WZIX_PictureTime(const void* index, uint32_t slot, uint32_t n,
                                      int64_t* time_us, int64_t* date_us) {
    if (index == nullptr) return -1;
    return AsIndex(index)->PictureTime(slot, n, time_us, date_us) ? 0 : -1;
}

WZ_API int WZIX_CALL WZIX_Free(void* index) {
    if (index == nullptr) return -1;
    delete AsIndex(index);
    return 0;
}

}  // extern "C"
