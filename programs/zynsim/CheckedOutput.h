// CheckedOutput.h - an output that never loses a user's data in silence.
//
// zynsim writes its traffic, notes and summary to standard output and its
// --log to a file (or, with "--log -", to standard output). Every write is
// checked, and so is the final flush and close: the first failure is told on
// standard error at once, with the reason ("zynsim: cannot write
// /dev/full: No space left on device"), the output writes nothing more, and
// close() returns false so that zynsim exits non-zero.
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
  // `owned`.
  CheckedOutput(std::FILE* file, std::string name, bool owned);
  ~CheckedOutput();
  CheckedOutput(const CheckedOutput&) = delete;
  CheckedOutput& operator=(const CheckedOutput&) = delete;

  // Opens `path` for writing, truncating it; "-" is standard output. On
  // failure returns nullptr and sets `error` to the reason.
  static std::unique_ptr<CheckedOutput> Open(const std::string& path, std::string& error);

  void write(std::string_view text);
  void writeLine(std::string_view line);

  // Flushes, and closes an owned file. False if any write, the flush or the
  // close failed. Later writes are dropped.
  bool close();

  bool failed() const;
  const std::string& name() const { return name_; }

 private:
  void fail(int error);  // mutex_ held

  mutable std::mutex mutex_;
  std::FILE* file_;
  std::string name_;
  bool owned_;
  bool failed_ = false;
  bool closed_ = false;
};

// Whether writing to `output` would overwrite `input`: the same file by
// device and inode ("-" is standard output, or standard input). False when
// `output` does not exist yet or is not a regular file.
bool SameFile(const std::string& input, const std::string& output);

}  // namespace zynsim
