#pragma once
// Read and write positions of a ring buffer shared by exactly one writer and
// one reader. It owns no storage: the user keeps `size` slots beside it and
// copies items through the (at most two) spans handed out. One slot always
// stays empty, so at most size - 1 items are ready. Wait-free and
// allocation-free: both sides may run on the audio thread.

#include <atomic>
#include <cstdint>

class LockFreeFifo {
 public:
  LockFreeFifo() = default;
  explicit LockFreeFifo(int32_t totalSize) { SetTotalSize(totalSize); }

  LockFreeFifo(const LockFreeFifo&) = delete;
  LockFreeFifo& operator=(const LockFreeFifo&) = delete;

  // Only while neither side is active.
  void SetTotalSize(int32_t n) {
    size = n;
    Reset();
  }
  void Reset() {
    readIndex.exchange(0);
    writeIndex.exchange(0);
  }

  int32_t GetTotalSize() const { return size; }

  int32_t GetNumReady() const {
    const int32_t ready = writeIndex.load() - readIndex.load();
    return ready < 0 ? ready + size : ready;
  }
  int32_t GetFreeSpace() const { return size - 1 - GetNumReady(); }

  void PrepareToWrite(int32_t n, int32_t& start1, int32_t& size1, int32_t& start2, int32_t& size2) const {
    const int32_t free = GetFreeSpace();  // read once: the reader may free more meanwhile
    const int32_t m = n < free ? n : free;
    Spans(m, writeIndex.load(), readIndex.load(), start1, size1, start2, size2);
  }

  // A count larger than the free space is cut to it, so a caller's mistake
  // cannot break the index invariant.
  void FinishedWrite(int32_t n) {
    const int32_t free = GetFreeSpace();
    if (n > free) n = free;
    if (n > 0) writeIndex.exchange(Advanced(writeIndex.load(), n));
  }

  void PrepareToRead(int32_t n, int32_t& start1, int32_t& size1, int32_t& start2, int32_t& size2) const {
    const int32_t ready = GetNumReady();
    const int32_t m = n < ready ? n : ready;
    Spans(m, readIndex.load(), writeIndex.load(), start1, size1, start2, size2);
  }

  void FinishedRead(int32_t n) {
    const int32_t ready = GetNumReady();
    if (n > ready) n = ready;
    if (n > 0) readIndex.exchange(Advanced(readIndex.load(), n));
  }

 private:
  void Spans(int32_t m, int32_t from, int32_t wrapLimit, int32_t& start1, int32_t& size1, int32_t& start2,
             int32_t& size2) const {
    if (m <= 0) {
      start1 = size1 = start2 = size2 = 0;
      return;
    }
    start1 = from;
    size1 = m < size - from ? m : size - from;
    start2 = 0;
    const int32_t rest = m - size1;
    size2 = rest > 0 ? (rest < wrapLimit ? rest : wrapLimit) : 0;
  }

  int32_t Advanced(int32_t index, int32_t n) const {
    int32_t next = index + n;
    if (next >= size) next -= size;
    return next;
  }

  int32_t size = 0;
  std::atomic<int32_t> readIndex{0};
  std::atomic<int32_t> writeIndex{0};
};
