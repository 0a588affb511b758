// TraceRing.h - a fixed-size ring of traced CAN frames: every thread that
// sends or receives puts frames in, one writer thread takes them out.
//
// Putting a frame in never waits for another thread and never allocates:
// a producer claims the next cell with one compare-and-swap and, when the
// ring is full, drops the frame and counts it instead. A producer that loses
// the race for a cell retries only because another producer got one, so
// some producer always makes progress. Each cell carries a sequence number
// that says whose turn it is:
//
//   seq == pos        free: the producer that claims position `pos` fills it
//   seq == pos + 1    filled: the consumer takes it, then frees it for the
//                     producer one lap later (seq = pos + capacity)
//
// The consumer is a single thread; it may find the next cell claimed but
// not yet filled, and then simply looks again later.
//
// The last take, when tracing ends, cannot wait for a producer that is
// stopped halfway (preempted, or stopped in a debugger): close() shuts the
// ring to new claims, takes every filled cell, and counts each cell claimed
// but not yet filled as dropped. (Its producer publishes it later into a
// ring nobody reads any more: the frame is counted once, and written never.)
// A producer that finds the ring closed before it claims a cell is told so
// and writes its frame by other means.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace zynlib::trace {

// What a push did.
enum class Pushed : uint8_t {
  kInRing,   // the item is in the ring (or, if close() passed its cell while
             // it was filled, counted as dropped)
  kDropped,  // the ring was full: counted
  kClosed,   // the ring was closed before the push: nothing done or counted
};

template <typename Item>
class TraceRing {
 public:
  // The fewest and most cells: with fewer than 2, "filled" and "free for
  // the next lap" would be the same sequence number.
  static constexpr size_t kMinCapacity = 2;
  static constexpr size_t kMaxCapacity = size_t{1} << 20;

  // `capacity` is clamped to [kMinCapacity, kMaxCapacity] and rounded up to
  // a power of two.
  explicit TraceRing(size_t capacity) : mask_(roundUp(capacity) - 1), cells_(new Cell[mask_ + 1]) {
    for (size_t i = 0; i <= mask_; ++i) cells_[i].sequence.store(i, std::memory_order_relaxed);
  }
  TraceRing(const TraceRing&) = delete;
  TraceRing& operator=(const TraceRing&) = delete;

  size_t capacity() const { return mask_ + 1; }

  // Puts `fill`'s item in, or counts a drop when the ring is full. `fill`
  // writes the item in place: (Item&) -> void.
  template <typename Fill>
  Pushed push(Fill&& fill) noexcept {
    size_t pos = head_.load(std::memory_order_relaxed);
    Cell* cell;
    for (;;) {
      if ((pos & kClosedBit) != 0) return Pushed::kClosed;
      cell = &cells_[pos & mask_];
      const size_t seq = cell->sequence.load(std::memory_order_acquire);
      const auto lag = static_cast<intptr_t>(seq) - static_cast<intptr_t>(pos);
      if (lag == 0) {
        if (head_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) break;
      } else if (lag < 0) {
        // The consumer has not freed this cell from the last lap: full.
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return Pushed::kDropped;
      } else {
        pos = head_.load(std::memory_order_relaxed);
      }
    }
    fill(cell->item);
    cell->sequence.store(pos + 1, std::memory_order_release);
    return Pushed::kInRing;
  }

  // Takes the oldest filled item into `out`; false when there is none yet.
  // One consumer thread only.
  bool pop(Item& out) noexcept {
    Cell& cell = cells_[tail_ & mask_];
    if (cell.sequence.load(std::memory_order_acquire) != tail_ + 1) return false;
    out = cell.item;
    cell.sequence.store(tail_ + mask_ + 1, std::memory_order_release);
    ++tail_;
    return true;
  }

  // The oldest filled item, left in the ring until release(); nullptr when
  // there is none yet. One consumer thread only. A consumer that takes an
  // item this way and is ended before its release (a thread the system ends
  // at process exit) leaves the item in the ring for whoever drains it next.
  const Item* peek() const noexcept {
    const Cell& cell = cells_[tail_ & mask_];
    if (cell.sequence.load(std::memory_order_acquire) != tail_ + 1) return nullptr;
    return &cell.item;
  }
  // How many items have been released or popped since the ring was made.
  size_t taken() const noexcept { return tail_; }
  // Frees the item peek() handed out, for the producer one lap later. The
  // consumer's count moves on first: a consumer ended between the two
  // steps has taken the item (close() does not take it again), and its cell
  // stays unfree, which producers count as a full ring.
  void release() noexcept {
    const size_t pos = tail_;
    tail_ = pos + 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    cells_[pos & mask_].sequence.store(pos + mask_ + 1, std::memory_order_release);
  }

  // Closes the ring for good: later pushes report kClosed. Hands every item
  // pushed before to `take` ((const Item&) -> void), in order, and counts
  // as dropped each one still being filled. Waits for nobody. The consumer
  // thread only, once; nothing is popped after it.
  template <typename Take>
  void close(Take&& take) noexcept {
    const size_t end = head_.fetch_or(kClosedBit, std::memory_order_acq_rel) & ~kClosedBit;
    for (; tail_ < end; ++tail_) {
      Cell& cell = cells_[tail_ & mask_];
      size_t claimed = tail_;
      // Claimed (head_ passed it) but not filled: counted, and its
      // producer's publish, whenever it comes, is never read.
      if (cell.sequence.compare_exchange_strong(claimed, tail_ + mask_ + 1,
                                                std::memory_order_acquire)) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      // Only a filled cell is taken (a cell freed already is not).
      if (claimed != tail_ + 1) continue;
      take(static_cast<const Item&>(cell.item));
      cell.sequence.store(tail_ + mask_ + 1, std::memory_order_release);
    }
  }

  // Frames dropped because the ring was full, or closed while they were
  // filled, since it was made.
  uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  struct Cell {
    std::atomic<size_t> sequence;
    Item item;
  };

  // Set in head_ by close(); positions never come near it.
  static constexpr size_t kClosedBit = ~(~size_t{0} >> 1);

  static size_t roundUp(size_t n) {
    n = std::clamp(n, kMinCapacity, kMaxCapacity);
    size_t p = 1;
    while (p < n) p <<= 1;
    return p;
  }

  const size_t mask_;
  const std::unique_ptr<Cell[]> cells_;
  alignas(64) std::atomic<size_t> head_{0};  // next position to claim
  alignas(64) std::atomic<uint64_t> dropped_{0};
  alignas(64) size_t tail_ = 0;  // the consumer's alone
};

}  // namespace zynlib::trace
