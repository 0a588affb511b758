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
#include "ReceivedFrames.h"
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

// The writer's lines go to the file in batches of whole lines, each in one
// write to the unbuffered file: a process killed at any moment leaves whole
// lines behind.
constexpr size_t kBatchBytes = 64 * 1024;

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
  // A Finish is between taking the writer thread and its last take from the
  // ring; a Stop meanwhile leaves the file to it to close. Both guarded by
  // the lifecycle lock.
  bool finishing = false;
  bool closeWhenFinished = false;
  std::condition_variable wake;
  // The writer's (after Finish, the lifecycle lock's): received frames
  // written lately, and frames without a line.
  ReceivedFrames received;
  uint64_t uncarriable = 0;
  std::string batch;  // whole lines not yet written
  // Guarded by the lifecycle lock: what the warnings told so far.
  struct Told {
    uint64_t count = 0;
    bool total = false;  // as the total, at the end
  };
  Told dropsTold;
  Told uncarriableTold;
  // Where the system may end the writer anywhere (at exit on Windows), the
  // writer's account of the frame at the head of the ring, for the finish
  // that follows: what it was doing with it, the frame's ring position, its
  // line's size, and the bytes in the file before that line.
  enum class Head : uint8_t { kNone, kDeciding, kSkipped, kWriting };
  Head head = Head::kNone;
  // Set by the finish at exit once it finds the writer ended by the system,
  // maybe inside a write that holds the stream's lock: from then on the file
  // is written past the stream, and never closed (the process ends).
  bool pastStream = false;
  size_t headAt = 0;
  size_t headBytes = 0;
  uint64_t fileBytes = 0;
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
std::atomic<void (*)(TracePoint)> gHook{nullptr};

void atHook(TracePoint point) noexcept {
  if (void (*hook)(TracePoint) = gHook.load(std::memory_order_relaxed)) hook(point);
}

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

// What the file cannot say: frames dropped, frames without a line. The
// first loss of each kind is told at once, the total when the trace ends
// (`atEnd`). Lifecycle lock held.
void warnLossesLocked(Trace& t, bool atEnd) {
  //   CAN trace /tmp/robot.log: 12 frames dropped in all: the trace could not keep up
  const auto tell = [&](uint64_t count, Trace::Told& told, const char* what, const char* why) {
    const bool due = atEnd ? count != told.count || (count != 0 && !told.total)
                           : count != 0 && told.count == 0;
    if (!due) return;
    warnLocked("CAN trace " + t.path + ": " + std::to_string(count) +
               (count == 1 ? " frame " : " frames ") + what + (atEnd ? " in all: " : " so far: ") +
               why);
    told = {count, atEnd};
  };
  tell(t.ring.dropped(), t.dropsTold, "dropped", "the trace could not keep up");
  tell(t.uncarriable, t.uncarriableTold, "received that no bus can carry",
       "no line stands for them");
}

// Adds `frame`'s line to the batch, unless it is a received frame written
// already or a frame no bus can carry.
void addFrame(Trace& t, const TracedFrame& frame) {
  if (!frame.sent && !t.received.take(frame)) return;
  const std::string line = LineOf(frame);
  if (line.empty()) {
    ++t.uncarriable;
    return;
  }
  t.batch += line;
}

// Writes `size` bytes to the file, through its stream until the finish at
// exit found the writer ended. False when the file could not take them
// (errno tells why).
bool writeOut(Trace& t, const char* data, size_t size) {
  if (t.pastStream) return zynplatform::WritePastStream(t.file, data, size);
  return std::fwrite(data, 1, size, t.file) == size;
}

// Writes the batch out in one write. False when the file could not take it
// (errno tells why).
bool writeBatch(Trace& t) {
  const bool whole = t.batch.empty() || writeOut(t, t.batch.data(), t.batch.size());
  if (whole) t.fileBytes += t.batch.size();
  t.batch.clear();
  return whole;
}

// Keeps the compiler from moving the writer's account of the head across
// the steps it accounts for: the thread may be ended between any two.
inline void step() noexcept { std::atomic_signal_fence(std::memory_order_seq_cst); }

// Writes the line of `frame`, the frame at the head of the ring, at once,
// and only then lets it leave the ring, keeping an account of each step
// for a finish after the system ended the writer (settleWriterEnded).
// Used only where the system ends threads before the exit code runs.
[[maybe_unused]] bool writeAtOnce(Trace& t, const TracedFrame& frame) {
  t.headAt = t.ring.taken();
  step();
  t.head = Trace::Head::kDeciding;
  step();
  addFrame(t, frame);
  if (t.batch.empty()) {
    step();
    t.head = Trace::Head::kSkipped;
    step();
    t.ring.release();
    step();
    t.head = Trace::Head::kNone;
    return true;
  }
  t.headBytes = t.batch.size();
  step();
  t.head = Trace::Head::kWriting;
  step();
  const bool whole = std::fwrite(t.batch.data(), 1, t.batch.size(), t.file) == t.batch.size();
  t.batch.clear();
  step();
  t.ring.release();
  step();
  if (whole) t.fileBytes += t.headBytes;
  step();
  t.head = Trace::Head::kNone;
  return whole;
}

// Tracing stops for good; the file is closed. Lifecycle lock held.
void stopOnErrorLocked(Trace& t, int error) {
  gOn.store(false, std::memory_order_relaxed);
  warnLocked("CAN trace " + t.path + " stopped: " + std::strerror(error));
  if (!t.pastStream) std::fclose(t.file);
  t.file = nullptr;
}

// Writes out whatever the ring holds. False when the file could not take
// it (errno tells why). `last`: the ring is closed, and frames still being
// put in are counted as dropped.
//
// Where the system may end the writer anywhere at exit before the library's
// exit code runs (Windows), each line is written at once and its frame
// leaves the ring only then: the frame the writer was at is settled by the
// exit-time finish (settleWriterEnded).
bool drain(Trace& t, bool last = false) {
  bool written = true;
  const auto take = [&](const TracedFrame& frame) {
    if (!written) return;
    addFrame(t, frame);
    if (t.batch.size() >= kBatchBytes) written = writeBatch(t);
  };
  if (last) {
    // The finish's own take: its thread runs to the end.
    t.ring.close(take);
  } else {
    while (written) {
      const TracedFrame* frame = t.ring.peek();
      if (frame == nullptr) break;
      if constexpr (zynplatform::kThreadsEndBeforeExitCode) {
        written = writeAtOnce(t, *frame);
      } else {
        take(*frame);
        t.ring.release();
      }
    }
  }
  if (!written) {
    t.batch.clear();
    return false;
  }
  return writeBatch(t);
}

// After the system ended the writer (at exit on Windows): settles the frame
// it was at, by its account (writeAtOnce), so that the drain that follows
// neither loses nor repeats it:
//   - deciding whether to write it: the drain decides again;
//   - decided to skip it (a received frame written already): it leaves the
//     ring;
//   - writing its line: the file's size tells how much of the line reached
//     the file; the rest is written, and the frame leaves the ring.
// Once the frame has left the ring (the ring's count moved on), there is
// nothing to settle. Lifecycle lock held.
void settleWriterEnded(Trace& t) {
  const Trace::Head head = t.head;
  t.head = Trace::Head::kNone;
  if (t.file == nullptr || t.ring.taken() != t.headAt) return;
  const TracedFrame* frame = t.ring.peek();
  if (frame == nullptr) return;
  if (head == Trace::Head::kSkipped) {
    t.ring.release();
  } else if (head == Trace::Head::kWriting) {
    const std::optional<uint64_t> size = zynplatform::FileSize(t.file);
    const uint64_t reached = size && *size > t.fileBytes ? *size - t.fileBytes : 0;
    const std::string line = LineOf(*frame);
    if (reached < line.size()) {
      writeOut(t, line.data() + reached, line.size() - reached);
    }
    t.ring.release();
    t.fileBytes += line.size();
  }
}

// Drains with the lifecycle lock held; false when tracing had to stop.
bool drainLocked(Trace& t, bool atEnd, bool last = false) {
  errno = 0;
  const bool ok = drain(t, last);
  const int error = errno != 0 ? errno : EIO;
  warnLossesLocked(t, atEnd);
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
    if (last) atHook(TracePoint::kBeforeLastTake);
    errno = 0;
    const bool held = !last && gWriterHeld.load(std::memory_order_relaxed);
    const bool ok = held || drain(*t);
    const int error = errno != 0 ? errno : EIO;
    lock.lock();
    if (!held) warnLossesLocked(*t, /*atEnd=*/false);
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
    atHook(TracePoint::kBeforePush);
    const Pushed pushed = t->ring.push([&](TracedFrame& f) {
      atHook(TracePoint::kMidFill);
      fill(f);
    });
    if (pushed != Pushed::kClosed) return;
    // Finish closed the ring after the check above: no writer thread any
    // more, and its last take is done.
  }
  // After Finish, at exit: no writer thread any more.
  TracedFrame frame;
  fill(frame);
  std::lock_guard lock(lifecycle());
  if (t->file == nullptr) return;
  errno = 0;
  addFrame(*t, frame);
  if (!writeBatch(*t)) {
    stopOnErrorLocked(*t, errno != 0 ? errno : EIO);
    return;
  }
  warnLossesLocked(*t, /*atEnd=*/true);
}

}  // namespace

std::string LineOf(const TracedFrame& f) {
  std::optional<candump::LogFrame> frame =
      candump::FromHal(f.timestamp, f.bus, f.messageId, f.flags, f.length, f.data);
  // Only a host can hand out a frame no bus can carry: no line stands for
  // it, and the trace counts it instead.
  if (!frame) return "";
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
    f.source = kReceiveSource;
    copyFrameBytes(f.data, frame.data, f.length);
  });
}

void RecordReceived(int32_t bus, uint32_t messageId, uint64_t timestamp, int32_t flags,
                    uint8_t length, const uint8_t* data, uint32_t source) noexcept {
  record([&](TracedFrame& f) {
    f.timestamp = timestamp;
    f.bus = bus;
    f.messageId = messageId;
    f.flags = flags;
    f.length = canframe::ClampLength(length);
    f.sent = false;
    f.source = source;
    copyFrameBytes(f.data, data, f.length);
  });
}

bool Start(const char* path, size_t ringCapacity) noexcept {
  std::lock_guard lock(lifecycle());
  // One trace at a time; a finished one may be followed by another.
  Trace* previous = gTrace.load(std::memory_order_relaxed);
  if (previous != nullptr && (previous->writer.joinable() || previous->finishing)) return false;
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
    // The file holds frames alone: when the trace started is told through
    // the HAL, to tie the HAL clock's stamps to the wall clock.
    char started[64];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    zynplatform::UtcTime(now, utc);
    std::strftime(started, sizeof started, "%Y-%m-%d %H:%M:%S UTC", &utc);
    std::setvbuf(file, nullptr, _IONBF, 0);  // written in batches of whole lines
    auto* t = new Trace(file, path, ringCapacity);
    // Room for a whole batch and the line that ends it: the batch never
    // moves, so a writer ended halfway through adding a line (at exit on
    // Windows) leaves it in a state the exit-time finish can clear.
    t->batch.reserve(kBatchBytes + 1024);
    t->writer = std::thread(writerLoop, t);
    if (previous != nullptr) {
      // Finished: frames still on their way to it find its file closed.
      if (previous->file != nullptr) std::fclose(previous->file);
      previous->file = nullptr;
      retired().push_back(previous);
    }
    gTrace.store(t, std::memory_order_release);
    gOn.store(true, std::memory_order_release);
    warnLocked(std::string("ZYNLibWpi ") + ZYNLIBWPI_VERSION + ": CAN trace to " + path +
               ", started " + started + " (stamps on the HAL's clock)");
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

namespace {

// The lifecycle lock, for a finish. At exit where the system ends every
// other thread first (Windows), a writer it ended while holding the lock
// (sending a warning, or stopping on a write error) never gives it back,
// and what it was changing cannot be trusted: nobody else runs then, and
// the finish leaves the trace as it is (the lock is not owned).
std::unique_lock<std::mutex> lockForFinish(bool atExit) {
  std::unique_lock lock(lifecycle(), std::defer_lock);
  if (atExit && zynplatform::kThreadsEndBeforeExitCode) {
    static_cast<void>(lock.try_lock());
  } else {
    lock.lock();
  }
  return lock;
}

void finish(bool atExit) noexcept {
  Trace* t = gTrace.load(std::memory_order_acquire);
  if (t == nullptr) return;
  // Taken out under the lock, so that only this call joins it: another
  // Finish at the same time (a test's, and the one at exit) finds none.
  std::thread writer;
  {
    const std::unique_lock lock = lockForFinish(atExit);
    if (!lock.owns_lock() || !t->writer.joinable()) return;
    t->stopping = true;
    t->wake.notify_all();
    writer = std::move(t->writer);
    t->finishing = true;
  }
  // At exit on Windows the writer may have been ended already, halfway
  // through or not; what it left in the ring is written below.
  const bool writerEnded = zynplatform::JoinUnlessEnded(writer);
  // From now on the caller's thread writes each frame itself; frames that
  // went into the ring while the writer finished are written first, and the
  // ring is closed: a frame path that pushes after this writes its frame
  // itself.
  const std::unique_lock lock = lockForFinish(atExit);
  if (!lock.owns_lock()) return;
  if (writerEnded) {
    t->pastStream = true;
    settleWriterEnded(*t);
    // A line the writer had put in the batch but not written is written
    // anew from its frame, still in the ring.
    t->batch.clear();
  }
  t->direct.store(true, std::memory_order_release);
  if (t->file != nullptr) {
    drainLocked(*t, /*atEnd=*/true, /*last=*/true);
  } else {
    t->ring.close([](const TracedFrame&) {});
  }
  t->finishing = false;
  if (t->closeWhenFinished && t->file != nullptr && !t->pastStream) {
    std::fclose(t->file);
    t->file = nullptr;
  }
}

}  // namespace

void Finish() noexcept { finish(/*atExit=*/false); }

void Stop() noexcept {
  Finish();
  Trace* t = gTrace.load(std::memory_order_acquire);
  if (t == nullptr) return;
  std::lock_guard lock(lifecycle());
  gOn.store(false, std::memory_order_relaxed);
  // Another thread's Finish is still taking the ring's last frames: it
  // closes the file when done.
  if (t->finishing) {
    t->closeWhenFinished = true;
    return;
  }
  // A frame path that saw tracing on just before finds the file closed.
  if (t->file != nullptr) std::fclose(t->file);
  t->file = nullptr;
}

void HoldWriter(bool held) noexcept { gWriterHeld.store(held, std::memory_order_relaxed); }

void SetTraceHook(void (*hook)(TracePoint)) noexcept {
  gHook.store(hook, std::memory_order_relaxed);
}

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
__attribute__((destructor)) void finishAtExit() { finish(/*atExit=*/true); }
}  // namespace

}  // namespace zynlib::trace
