#include "FrameCache.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>

namespace zynlib {
namespace {

constexpr size_t kSlotBytes = FrameCache::kMaxKeys * 2 * sizeof(uint64_t);

}  // namespace

// The slots and entries of a full cache, reserved in one mapping of
// zero-filled pages that the system backs only once they are touched: an
// empty cache costs address space, not memory. The entries come first, so
// that they keep the mapping's page alignment.
FrameCache::FrameCache() {
  const size_t bytes = kMaxKeys * sizeof(Entry) + kSlotBytes;
  memory_ = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory_ == MAP_FAILED) throw std::bad_alloc();
  entries_ = static_cast<Entry*>(memory_);
  slots_ = reinterpret_cast<uint64_t*>(entries_ + kMaxKeys);
}

FrameCache::~FrameCache() { munmap(memory_, kMaxKeys * sizeof(Entry) + kSlotBytes); }

size_t FrameCache::size() const noexcept {
  return std::min<size_t>(used_.load(std::memory_order_relaxed), kMaxKeys);
}

}  // namespace zynlib
