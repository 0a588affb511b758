// CheckedOutput.h - an output that never loses a user's data in silence.
//
// zynsim writes its traffic, notes and summary to standard output and its
// --log to a file (or, with "--log -", to standard output). Every write is
// checked, and so is the final flush and close: the first failure is told on
// standard error at once, with the reason ("zynsim: cannot write
// /dev/full: No space left on device"), the output writes nothing more, and
// close() returns false so that zynsim exits non-zero.
//
// Everything is written in whole lines: an output keeps what it is given
// and writes it out only up to the last complete line - once a block has
// gathered, or with block size 0 at each line's end - and the rest at
// close. A file is unbuffered, so each block or line is one write: however
// the run ends, even killed, the file holds whole lines that a reader
// takes.
//
// Used by zynsim's main and its traffic writer (TrafficLog.h). Writes from
// several threads are serialised.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace zynsim {

class CheckedOutput {
 public:
  // Writes to `file`, named `name` in messages; closes it in close() when
  // `owned`. With `blockBytes` nonzero, whole lines go out in blocks of
  // about that size; with 0, line by line (the file should be unbuffered:
  // setvbuf _IONBF).
  CheckedOutput(std::FILE* file, std::string name, bool owned, size_t blockBytes = 0);
  ~CheckedOutput();
  CheckedOutput(const CheckedOutput&) = delete;
  CheckedOutput& operator=(const CheckedOutput&) = delete;

  // Opens `path` for writing, truncating it; "-" is standard output. On
  // failure returns nullptr and sets `error` to the reason. A file is
  // written in whole lines, `blockBytes` at a time (0: line by line).
  static std::unique_ptr<CheckedOutput> Open(const std::string& path, std::string& error,
                                             size_t blockBytes = kBlockBytes);

  // The block size of a log file: 64 KiB.
  static constexpr size_t kBlockBytes = 64 * 1024;

  void write(std::string_view text);
  void writeLine(std::string_view line);

  // Flushes, and closes an owned file. False if any write, the flush or the
  // close failed. Later writes are dropped.
  bool close();

  bool failed() const;
  const std::string& name() const { return name_; }

 private:
  void fail(int error);           // mutex_ held
  void emit(std::string_view text);  // mutex_ held
  void emitWholeLines();             // mutex_ held

  mutable std::mutex mutex_;
  std::FILE* file_;
  std::string name_;
  bool owned_;
  size_t blockBytes_;
  std::string pending_;  // what is not written out yet
  bool failed_ = false;
  bool closed_ = false;
};

// Whether writing to `output` would overwrite `input`: the same file by
// device and inode ("-" is standard output, or standard input). False when
// `output` does not exist yet or is not a regular file.
bool SameFile(const std::string& input, const std::string& output);

// Whether writing to `a` and writing to `b` would write one file, so that
// two writers would mix their lines: SameFile when either exists, and for
// two that do not exist yet, the same path once made absolute and
// normalised. "-" is standard output.
bool SameOutput(const std::string& a, const std::string& b);

// What a run would overwrite, or share with another writer so that their
// lines mix: the log replayed (`replayed`; "-" is standard input) by the
// log written (`log`; "-" is standard output) or by the bus trace; standard
// output by the log; the log, standard output or standard error by the
// trace (`trace`, named by the environment variable `traceVariable`; null
// or empty for none). `replayed` and `log` are empty when not given.
// Returns the refusal, or "":
//
//   RefusedOutputs("rec.log", "", "ZYNLIBWPI_CANLOG", "rec.log")
//     "ZYNLIBWPI_CANLOG=rec.log is the log being replayed, which the bus
//      trace would overwrite"
std::string RefusedOutputs(const std::string& replayed, const std::string& log,
                           const char* traceVariable, const char* trace);

}  // namespace zynsim
