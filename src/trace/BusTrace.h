// BusTrace.h - an opt-in trace of the driver's bus traffic, as a candump
// log, for a team that wants to see what its device library put on the bus
// and what it got back (on the robot, and above all in the desktop
// simulation, where there is no CAN interface to run candump on).
//
// Switched on by the environment, read once, when the driver is first
// handed out:
//
//   ZYNLIBWPI_CANLOG=/tmp/robot.log ./robot-program
//
// Every frame the driver sends (and the host accepts), and every frame it
// hands out fresh from a receive or a stream session, becomes one line of
// the log, stamped on the HAL's clock, with candump's direction mark: T for
// a frame the caller sent, R for one it received.
//
//   (1.020000) can0 201#0100 T
//   (1.020412) can0 181#000100015A R
//   (1.040000) can0 0C0A0403##1000130045A00000000000000 R
//
// The file holds frame lines alone, so that every candump reader takes it
// whole (can-utils, python-can, zynsim --replay). What is not a frame goes
// through the HAL's error path as a warning: when the trace started (wall
// clock), frames dropped, frames no bus can carry.
//
// A bus frame that reaches the caller twice - from a receive and from a
// stream session, or from two sessions - is one line: the trace is the bus
// as the device library saw it (ReceivedFrames.h). Cached fallbacks and
// timeouts are not bus traffic and are not written. A periodic send is
// written once, when the caller makes it; the repeats are the host's.
//
// The caller's thread only copies the frame into a fixed-size ring shared
// by all threads (TraceRing.h): it never waits, locks or allocates. A
// background thread writes the file, in whole lines. When the ring is full,
// frames are dropped: the first drop gives a warning at once, and the total
// follows when the trace ends. The file is complete when the process exits
// normally, also with frames sent from a caller's global destructor.
//
// A path that cannot be opened, and a disk that fills, give one warning
// each and leave tracing off; the driver works on unchanged. Warnings go
// through HAL_SendError once the HAL is up (the driver's initialize), as
// the HAL's objects exist only then.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "HalApi.h"

namespace zynlib::trace {

// One frame as the trace keeps it until the writer thread prints it.
struct TracedFrame {
  uint64_t timestamp;  // microseconds on the HAL's clock
  int32_t bus;
  uint32_t messageId;  // with the HAL's flag bits
  int32_t flags;       // HalFrame flags (HAL_CAN_FD_*)
  uint8_t length;
  bool sent;        // by the caller (T), or handed to it (R)
  uint32_t source;  // of a received frame: kReceiveSource, or its stream session
  uint8_t data[64];
};

// The source of the frames that plain receives hand out; a stream session's
// frames have its handle, never 0.
inline constexpr uint32_t kReceiveSource = 0;

// The environment variable that names the log.
inline constexpr const char* kEnvironmentVariable = "ZYNLIBWPI_CANLOG";

// Starts tracing to the file the environment names, if it names one. Called
// once, when the driver is first handed out.
void StartFromEnvironment() noexcept;

// Starts tracing to `path`; false (and one warning) when it cannot be
// opened, or when a trace is already running. A finished trace may be
// followed by a new one.
bool Start(const char* path, size_t ringCapacity = 4096) noexcept;

// Tests only: while held, the writer thread leaves the ring alone, so that
// a test can fill it.
void HoldWriter(bool held) noexcept;

// Tests only: points at which a thread calls the hook set below, so that a
// test can stop it there and show that nothing is lost meanwhile.
enum class TracePoint : uint8_t {
  kBeforePush,      // a recording thread found the ring in use, and has not pushed
  kMidFill,         // a recording thread claimed a cell and has not filled it
  kBeforeLastTake,  // the writer thread is about to take the ring's last frames
};
// Null (the default) for none. Costs a traced frame one load.
void SetTraceHook(void (*hook)(TracePoint)) noexcept;

// Writes out every frame still in the ring and stops the writer thread.
// Runs by itself when the library is unloaded at exit, after the caller's
// global destructors; frames traced after it (from a later destructor) are
// written to the file directly by the caller's thread. It waits for no
// frame path: a frame still being put into the ring when it takes the last
// frames is counted as dropped, and a frame path that found the ring in use
// but pushes after that writes its frame itself. A second Finish (or Stop)
// while one runs returns at once.
void Finish() noexcept;

// Finish, then tracing off: frames after it are not traced, and the file is
// closed (by the Finish that is running, if another thread's is). For tests
// and benchmarks that trace a stretch of their run.
void Stop() noexcept;

// Sends the warnings the trace has for the HAL's error path; the driver
// calls it once the HAL is up, and the writer thread calls it from then on.
void SetHalReady() noexcept;

// Is tracing on? One relaxed load: a frame path pays nothing measurable
// while it is off.
inline std::atomic<bool> gOn{false};
inline bool On() noexcept { return gOn.load(std::memory_order_relaxed); }

// Record a frame; call only when On(). `data` holds `length` bytes;
// `source` is kReceiveSource or the stream session that handed it out.
void RecordSent(int32_t bus, uint32_t messageId, const HalFrame& frame) noexcept;
void RecordReceived(int32_t bus, uint32_t messageId, uint64_t timestamp, int32_t flags,
                    uint8_t length, const uint8_t* data, uint32_t source) noexcept;

// `frame` as one candump log line (CandumpLog.h), with its newline:
//   (1.020000) can0 201#0100 T
// "" for a frame that no bus can carry (only a host can hand one out),
// which has no line.
std::string LineOf(const TracedFrame& frame);

}  // namespace zynlib::trace
