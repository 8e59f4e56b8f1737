// Owning handles of the C APIs' objects: a parser (WZSP_*), a timeline and a key-frame index
// (WZIX_*). Each is null when the library could not allocate it.
#pragma once

#include <memory>

#include <wzdecode/wzindex.h>
#include <wzdecode/wzsp.h>

namespace wzpy {

struct ParserFree {
    void operator()(void* parser) const { WZSP_Free(parser); }
};
struct TimelineFree {
    void operator()(void* timeline) const { WZIX_TimelineFree(timeline); }
};
struct IndexFree {
    void operator()(void* index) const { WZIX_Free(index); }
};

using ParserHandle = std::unique_ptr<void, ParserFree>;
using TimelineHandle = std::unique_ptr<void, TimelineFree>;
using IndexHandle = std::unique_ptr<void, IndexFree>;

inline ParserHandle NewParser() {
    return ParserHandle(WZSP_Init(nullptr, 0));
}
inline TimelineHandle NewTimeline() {
    return TimelineHandle(WZIX_TimelineCreate());
}
inline IndexHandle NewIndex() {
    return IndexHandle(WZIX_Create());
}

}  // namespace wzpy
