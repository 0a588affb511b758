#include "BusTrace.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CanFrameRules.h"
#include "CandumpLog.h"
#include "FrameBytes.h"
#include "TraceRing.h"
#include "zynplatform/Platform.h"

#ifndef ZYNLIBWPI_VERSION
#define ZYNLIBWPI_VERSION "unknown"
#endif

namespace zynlib::trace {
namespace {

// The ring holds 4096 frames by default (about 360 KiB): a robot's buses
// carry well under 40,000 frames a second together, and the writer empties
// the ring every 5 ms.
constexpr auto kWriterPause = std::chrono::milliseconds(5);

// Everything below is touched by Start, Finish, the writer thread and the
// warnings, never by a frame path, except `ring` (lock-free) and `direct`.
struct Trace {
  Trace(std::FILE* out, std::string where, size_t capacity)
      : ring(capacity), file(out), path(std::move(where)) {}

  TraceRing<TracedFrame> ring;
  std::FILE* file;
  const std::string path;
  std::thread writer;
  bool stopping = false;  // guarded by the lifecycle lock
  std::condition_variable wake;
  uint64_t dropsWritten = 0;  // the writer's
  // The writer's account of the file, for a finish after the system ended
  // the writer (at exit on Windows): the bytes written before the line in
  // flight, and that line's size and the ring position of its frame.
  uint64_t fileBytes = 0;
  size_t inFlightBytes = 0;
  size_t inFlightAt = 0;
  // Set once the writer is gone at exit: later frames are written by the
  // caller's thread itself, under the lifecycle lock.
  std::atomic<bool> direct{false};
};

std::mutex& lifecycle() {
  static std::mutex* const instance = new std::mutex;  // used until the process ends
  return *instance;
}

// The current trace. A trace is never freed: a frame path may still hold
// it, and frames may arrive until the process ends.
std::atomic<Trace*> gTrace{nullptr};
std::atomic<bool> gWriterHeld{false};

// Traces that were followed by another, kept (and reachable) until the
// process ends.
std::vector<Trace*>& retired() {
  static std::vector<Trace*>* const instance = new std::vector<Trace*>;
  return *instance;
}

// Warnings for the HAL's error path, held until the HAL is up.
struct Warnings {
  bool halReady = false;
  std::vector<std::string> pending;
};
Warnings& warnings() {
  static Warnings* const instance = new Warnings;
  return *instance;
}

void sendWarning(const std::string& text) {
  const HalString details{text.c_str(), text.size()};
  const HalString empty{"", 0};
  HAL_SendError(/*isError=*/0, /*errorCode=*/0, &details, &empty, &empty, /*printMsg=*/1);
}

// Sends `text` now if the HAL is up, else once it is. Lifecycle lock held.
void warnLocked(std::string text) {
  Warnings& w = warnings();
  if (w.halReady) {
    sendWarning(text);
  } else {
    w.pending.push_back(std::move(text));
  }
}

void warnDroppedLocked(const Trace& t) {
  warnLocked("CAN trace " + t.path +
             ": frames dropped, the trace ring was full; the log says how many");
}

// Tracing stops for good; the file is closed. Lifecycle lock held.
void stopOnErrorLocked(Trace& t, int error) {
  gOn.store(false, std::memory_order_relaxed);
  warnLocked("CAN trace " + t.path + " stopped: " + std::strerror(error));
  std::fclose(t.file);
  t.file = nullptr;
}

// Writes out whatever the ring holds, and a comment line for frames it had
// to drop. False when the file could not take it (errno tells why);
// `firstDrop` is set when frames were dropped for the first time.
bool drain(Trace& t, bool& firstDrop) {
  bool wrote = false;
  // Each frame leaves the ring only once its line is in the file's buffer:
  // at exit on Windows the writer may be ended anywhere in this loop, and
  // the frame it was at is then written by the exit-time finish.
  while (const TracedFrame* frame = t.ring.peek()) {
    const std::string line = LineOf(*frame);
    t.inFlightAt = t.ring.taken();
    t.inFlightBytes = line.size();
    if (std::fwrite(line.data(), 1, line.size(), t.file) != line.size()) return false;
    t.ring.release();
    t.fileBytes += line.size();
    t.inFlightBytes = 0;
    wrote = true;
  }
  const uint64_t dropped = t.ring.dropped();
  if (dropped != t.dropsWritten) {
    const int written =
        std::fprintf(t.file, "# %llu frames dropped here: the trace could not keep up\n",
                     static_cast<unsigned long long>(dropped - t.dropsWritten));
    if (written < 0) return false;
    t.fileBytes += static_cast<uint64_t>(written);
    firstDrop = t.dropsWritten == 0;
    t.dropsWritten = dropped;
    wrote = true;
  }
  return !wrote || std::fflush(t.file) == 0;
}

// After the system ended the writer (at exit on Windows, where the trace
// file is unbuffered): settles the line it was writing when it was ended,
// whose frame is still at the head of the ring unless it was released. The
// file's size tells how much of the line reached it; what is missing is
// written, and the frame released, so that the drain that follows neither
// loses nor repeats it. Lifecycle lock held.
void settleWriterEnded(Trace& t) {
  if (t.file == nullptr || t.inFlightBytes == 0 || t.ring.taken() != t.inFlightAt) return;
  const TracedFrame* frame = t.ring.peek();
  const std::optional<uint64_t> size = zynplatform::FileSize(t.file);
  if (frame == nullptr || !size || *size <= t.fileBytes) return;  // nothing of it: drained anew
  const uint64_t reached = *size - t.fileBytes;
  const std::string line = LineOf(*frame);
  if (reached < line.size()) {
    std::fwrite(line.data() + reached, 1, line.size() - reached, t.file);
  }
  t.ring.release();
  t.fileBytes += line.size();
  t.inFlightBytes = 0;
}

// Drains with the lifecycle lock held; false when tracing had to stop.
bool drainLocked(Trace& t) {
  bool firstDrop = false;
  errno = 0;
  const bool ok = drain(t, firstDrop);
  const int error = errno != 0 ? errno : EIO;
  if (firstDrop) warnDroppedLocked(t);
  if (!ok) stopOnErrorLocked(t, error);
  return ok;
}

void writerLoop(Trace* t) {
  std::unique_lock lock(lifecycle());
  for (;;) {
    const bool last = t->stopping;
    // The file is written with the lock dropped, so that a slow disk never
    // holds up Start, Finish or a warning.
    lock.unlock();
    bool firstDrop = false;
    errno = 0;
    const bool ok = (!last && gWriterHeld.load(std::memory_order_relaxed)) || drain(*t, firstDrop);
    const int error = errno != 0 ? errno : EIO;
    lock.lock();
    if (firstDrop) warnDroppedLocked(*t);
    if (!ok) {
      stopOnErrorLocked(*t, error);
      return;
    }
    if (last) return;
    t->wake.wait_for(lock, kWriterPause);
  }
}

// Puts a frame into the ring: `fill` writes it straight into its cell, and
// copies only the bytes the frame holds. (TracedFrame&) -> void.
template <typename Fill>
void record(Fill&& fill) noexcept {
  Trace* t = gTrace.load(std::memory_order_acquire);
  if (t == nullptr) return;
  if (!t->direct.load(std::memory_order_acquire)) {
    t->ring.push(fill);
    return;
  }
  // After Finish, at exit: no writer thread any more.
  TracedFrame frame;
  fill(frame);
  std::lock_guard lock(lifecycle());
  if (t->file == nullptr) return;
  const std::string line = LineOf(frame);
  if (std::fwrite(line.data(), 1, line.size(), t->file) != line.size() ||
      std::fflush(t->file) != 0) {
    stopOnErrorLocked(*t, errno != 0 ? errno : EIO);
  }
}

}  // namespace

std::string LineOf(const TracedFrame& f) {
  std::optional<candump::LogFrame> frame =
      candump::FromHal(f.timestamp, f.bus, f.messageId, f.flags, f.length, f.data);
  if (!frame) {
    // Only a host can hand out a frame no bus carries; the log says so
    // rather than print a line no reader takes.
    return "# a frame no bus can carry was received: ID " + std::to_string(f.messageId) + ", " +
           std::to_string(f.length) + " bytes\n";
  }
  frame->direction = f.sent ? 'T' : 'R';
  return candump::formatFrame(*frame) + '\n';
}

void RecordSent(int32_t bus, uint32_t messageId, const HalFrame& frame) noexcept {
  // A sent frame has no stamp of its own: it gets the HAL's clock now.
  const uint64_t now = WPI_Now();
  record([&](TracedFrame& f) {
    f.timestamp = now;
    f.bus = bus;
    f.messageId = messageId;
    f.flags = frame.flags;
    f.length = canframe::ClampLength(frame.length);
    f.sent = true;
    copyFrameBytes(f.data, frame.data, f.length);
  });
}

void RecordReceived(int32_t bus, uint32_t messageId, uint64_t timestamp, int32_t flags,
                    uint8_t length, const uint8_t* data) noexcept {
  record([&](TracedFrame& f) {
    f.timestamp = timestamp;
    f.bus = bus;
    f.messageId = messageId;
    f.flags = flags;
    f.length = canframe::ClampLength(length);
    f.sent = false;
    copyFrameBytes(f.data, data, f.length);
  });
}

bool Start(const char* path, size_t ringCapacity) noexcept {
  std::lock_guard lock(lifecycle());
  // One trace at a time; a finished one may be followed by another.
  Trace* previous = gTrace.load(std::memory_order_relaxed);
  if (previous != nullptr && previous->writer.joinable()) return false;
  if (path == nullptr || *path == '\0') {
    warnLocked(std::string(kEnvironmentVariable) + " is empty: no CAN trace");
    return false;
  }
  try {
    std::FILE* file = zynplatform::OpenForWriting(path);
    if (file == nullptr) {
      warnLocked(std::string("cannot write the CAN trace to ") + path + ": " +
                 std::strerror(errno) + "; tracing is off");
      return false;
    }
    char started[64];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    zynplatform::UtcTime(now, utc);
    std::strftime(started, sizeof started, "%Y-%m-%d %H:%M:%S UTC", &utc);
    const int header =
        std::fprintf(file, "# ZYNLibWpi %s CAN trace, started %s\n", ZYNLIBWPI_VERSION, started);
    if (header < 0 || std::fflush(file) != 0) {
      warnLocked(std::string("cannot write the CAN trace to ") + path + ": " +
                 std::strerror(errno) + "; tracing is off");
      std::fclose(file);
      return false;
    }
    // (After the header: an unbuffered stream's formatted writes do not
    // all report a failure on Windows; its plain writes do.)
    zynplatform::WriteThroughIfThreadsEndFirst(file);
    auto* t = new Trace(file, path, ringCapacity);
    t->fileBytes = static_cast<uint64_t>(header);
    t->writer = std::thread(writerLoop, t);
    if (previous != nullptr) {
      // Finished: frames still on their way to it find its file closed.
      if (previous->file != nullptr) std::fclose(previous->file);
      previous->file = nullptr;
      retired().push_back(previous);
    }
    gTrace.store(t, std::memory_order_release);
    gOn.store(true, std::memory_order_release);
    return true;
  } catch (const std::exception& e) {
    // Out of memory or no thread to be had: the driver works on untraced.
    warnLocked(std::string("cannot start the CAN trace to ") + path + ": " + e.what());
    return false;
  }
}

void StartFromEnvironment() noexcept {
  // The process's environment, which also holds what a caller set at run
  // time through a C runtime other than the library's.
  std::optional<std::string> path;
  try {
    path = zynplatform::EnvironmentVariable(kEnvironmentVariable);
  } catch (const std::exception&) {
    return;  // out of memory: untraced
  }
  if (path) Start(path->c_str());
}

void Finish() noexcept {
  Trace* t = gTrace.load(std::memory_order_acquire);
  if (t == nullptr) return;
  {
    std::lock_guard lock(lifecycle());
    if (!t->writer.joinable()) return;
    t->stopping = true;
    t->wake.notify_all();
  }
  // At exit on Windows the writer may have been ended already, halfway
  // through or not; what it left in the ring is written below.
  const bool writerEnded = zynplatform::JoinUnlessEnded(t->writer);
  // From now on the caller's thread writes each frame itself; frames that
  // went into the ring while the writer finished are written first.
  std::lock_guard lock(lifecycle());
  if (writerEnded) settleWriterEnded(*t);
  t->direct.store(true, std::memory_order_release);
  if (t->file != nullptr) drainLocked(*t);
}

void Stop() noexcept {
  Finish();
  Trace* t = gTrace.load(std::memory_order_acquire);
  if (t == nullptr) return;
  std::lock_guard lock(lifecycle());
  gOn.store(false, std::memory_order_relaxed);
  // A frame path that saw tracing on just before finds the file closed.
  if (t->file != nullptr) std::fclose(t->file);
  t->file = nullptr;
}

void HoldWriter(bool held) noexcept { gWriterHeld.store(held, std::memory_order_relaxed); }

void SetHalReady() noexcept {
  std::lock_guard lock(lifecycle());
  Warnings& w = warnings();
  if (w.halReady) return;
  w.halReady = true;
  for (const std::string& text : w.pending) sendWarning(text);
  w.pending.clear();
}

namespace {
// The library's last word at exit, after the caller's global destructors:
// the file is complete.
__attribute__((destructor)) void finishAtExit() { Finish(); }
}  // namespace

}  // namespace zynlib::trace
