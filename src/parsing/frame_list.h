// Record pool of a parser: the ready queue of parsed records and the free queue of records
// available for reuse, both first in, first out.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace wz::parsing {

// First-in-first-out ring of record pointers. It grows only when the pool makes a new
// record, so queueing and popping in the parse loop never allocate.
template <class Record>
class RecordQueue {
  public:
    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }

    size_t capacity() const { return slots_.size(); }
    void Reserve(size_t capacity) {
        if (capacity <= slots_.size()) return;
        std::vector<Record*> grown(capacity);
        for (size_t i = 0; i < count_; ++i) grown[i] = slots_[(head_ + i) % slots_.size()];
        slots_.swap(grown);
        head_ = 0;
    }
    void Push(Record* record) {
        if (count_ == slots_.size()) Reserve(slots_.empty() ? 16 : slots_.size() * 2);
        slots_[(head_ + count_) % slots_.size()] = record;
        ++count_;
    }
    Record* Pop() {
        if (count_ == 0) return nullptr;
        Record* record = slots_[head_];
        head_ = (head_ + 1) % slots_.size();
        --count_;
        return record;
    }

  private:
    std::vector<Record*> slots_;
    size_t head_ = 0;
    size_t count_ = 0;
};

// Owns every record it ever made; records move between the two queues (and the parser's
// record in progress) but are never given up before the list is destroyed. A new record is
// all zeros; a reused one keeps whatever its previous use left in it.
template <class Record>
class FrameList {
  public:
    static constexpr size_t kInitialRecords = 100;

    FrameList() {
        owned_.reserve(kInitialRecords);
        ready_.Reserve(kInitialRecords);
        free_.Reserve(kInitialRecords);
        for (size_t i = 0; i < kInitialRecords; ++i) free_.Push(MakeRecord());
    }
    virtual ~FrameList() = default;
    FrameList(const FrameList&) = delete;
    FrameList& operator=(const FrameList&) = delete;

    // The front record of the free queue, unchanged, or a new all-zero record when the
    // free queue is empty.
    Record* TakeFree() {
        Record* record = free_.Pop();
        if (record == nullptr) record = MakeRecord();
        scratch_ = record;
        return record;
    }
    void QueueReady(Record* record) {
        scratch_ = record;
        ready_.Push(record);
    }
    void ReleaseRecord(Record* record) {
        scratch_ = record;
        free_.Push(record);
    }
    Record* PopReady() {
        Record* record = ready_.Pop();
        if (record != nullptr) scratch_ = record;
        return record;
    }
    // Moves every ready record, front first, to the back of the free queue.
    void RecycleReady() {
        while (Record* record = ready_.Pop()) free_.Push(record);
    }

    size_t record_count() const { return owned_.size(); }
    size_t ready_count() const { return ready_.size(); }
    size_t free_count() const { return free_.size(); }

  private:
    Record* MakeRecord() {
        owned_.push_back(std::make_unique<Record>());  // value-initialised: all zeros
        // Every record sits in at most one queue, so queues as large as the pool never grow
        // while records move.
        if (owned_.size() > free_.capacity()) {
            free_.Reserve(owned_.size() * 2);
            ready_.Reserve(owned_.size() * 2);
        }
        return owned_.back().get();
    }

    Record* scratch_ = nullptr;  // the record last moved by a list operation
    RecordQueue<Record> ready_;
    RecordQueue<Record> free_;
    std::vector<std::unique_ptr<Record>> owned_;
};

}  // namespace wz::parsing
