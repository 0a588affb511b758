// ReceivedFrames.h - the received frames the bus trace wrote lately, so
// that a bus frame handed out twice (by a receive and a stream session, or
// by two stream sessions whose filters overlap) is written once.
//
// A bus frame is known by its bus, ID, stamp, flags, length and bytes. Two
// frames alike in all of these may still be two frames on the bus (a device
// that repeats itself within the stamp's resolution, a paused simulated
// clock), but each source - the plain receives, and each stream session -
// hands out a bus frame at most once. So the window counts, for every frame,
// how often each source handed it out, and writes it each time one source
// has handed it out more often than it was written: as often as the source
// that saw it most.
//
//   receive hands out   181#00 stamped 5     written
//   session 1 hands out 181#00 stamped 5     not written: the same bus frame
//   session 1 hands out 181#00 stamped 5     written: a second frame alike
//
// The window remembers the last 4096 distinct frames; a frame handed out
// again once it is forgotten is written again. Used by the trace's writer
// alone (or, once the writer has finished, under the trace's lock): it
// takes no lock and may allocate.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <utility>
#include <vector>

#include "BusTrace.h"

namespace zynlib::trace {

class ReceivedFrames {
 public:
  static constexpr size_t kWindow = 4096;

  ReceivedFrames() { seen_.reserve(kWindow + 1); }

  // Counts `frame`, received from `frame.source`; true when it is to be
  // written. A frame that cannot be counted (no memory) is written.
  bool take(const TracedFrame& frame) noexcept {
    try {
      return count(frame);
    } catch (...) {
      return true;
    }
  }

 private:
  struct Key {
    uint64_t timestamp;
    int32_t bus;
    uint32_t messageId;
    int32_t flags;
    uint8_t length;
    std::array<uint8_t, 64> data;  // zero past `length`

    bool operator==(const Key& other) const {
      return timestamp == other.timestamp && bus == other.bus && messageId == other.messageId &&
             flags == other.flags && length == other.length && data == other.data;
    }
  };

  struct KeyHash {
    size_t operator()(const Key& k) const noexcept {
      // FNV-1a over the fields and the bytes the frame holds.
      uint64_t h = 1469598103934665603ull;
      const auto mix = [&h](uint64_t v) {
        h ^= v;
        h *= 1099511628211ull;
      };
      mix(k.timestamp);
      mix(static_cast<uint32_t>(k.bus));
      mix(k.messageId);
      mix(static_cast<uint32_t>(k.flags));
      mix(k.length);
      for (size_t i = 0; i < k.length && i < k.data.size(); ++i) mix(k.data[i]);
      return static_cast<size_t>(h);
    }
  };

  struct Seen {
    uint32_t written = 0;
    std::vector<std::pair<uint32_t, uint32_t>> bySource;  // source, frames handed out
  };

  bool count(const TracedFrame& f) {
    Key key{f.timestamp, f.bus, f.messageId, f.flags, f.length, {}};
    std::memcpy(key.data.data(), f.data, f.length <= key.data.size() ? f.length : key.data.size());
    auto [it, added] = seen_.try_emplace(key);
    if (added) {
      // An element's key stays where it is until the element is erased.
      order_.push_back(&it->first);
      if (order_.size() > kWindow) {
        const Key oldest = *order_.front();
        order_.pop_front();
        seen_.erase(oldest);
      }
    }
    Seen& seen = it->second;
    uint32_t* handedOut = nullptr;
    for (auto& [source, n] : seen.bySource) {
      if (source == f.source) handedOut = &n;
    }
    if (handedOut == nullptr) handedOut = &seen.bySource.emplace_back(f.source, 0).second;
    ++*handedOut;
    if (*handedOut <= seen.written) return false;
    seen.written = *handedOut;
    return true;
  }

  std::unordered_map<Key, Seen, KeyHash> seen_;
  std::deque<const Key*> order_;  // the keys of seen_, oldest first
};

}  // namespace zynlib::trace
