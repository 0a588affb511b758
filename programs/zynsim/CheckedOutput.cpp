/*
 * Writes zynsim's outputs through a mutex-guarded buffer that checks every write, and works out
 * which output paths a run must refuse. write() gathers text in pending_ and passes only whole
 * lines to emit(), whose single fwrite reports the first failure through fail(); close() writes
 * what is left, flushes and closes, and every write after it is dropped. RefusedOutputs runs
 * SameFile and SameOutput over the replayed log, the --log file and the bus trace in a fixed order
 * and returns the first clash it finds.
 */
#include "CheckedOutput.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "zynplatform/Platform.h"

namespace zynsim {

CheckedOutput::CheckedOutput(std::FILE* file, std::string name, bool owned, size_t blockBytes)
    : file_(file), name_(std::move(name)), owned_(owned), blockBytes_(blockBytes) {}

CheckedOutput::~CheckedOutput() { close(); }

std::unique_ptr<CheckedOutput> CheckedOutput::Open(const std::string& path, std::string& error,
                                                   size_t blockBytes) {
  // Standard output is not owned, so it is never closed here, and it ignores `blockBytes`: it gets
  // the constructor's default of 0 and is written line by line.
  if (path == "-") return std::make_unique<CheckedOutput>(stdout, "standard output", false);
  std::FILE* file = zynplatform::OpenForWriting(path.c_str());
  if (file == nullptr) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  // The blocks (or lines) are this output's own: each goes to the file in
  // one write.
  std::setvbuf(file, nullptr, _IONBF, 0);
  return std::make_unique<CheckedOutput>(file, path, true, blockBytes);
}

// Only the first failure is printed; the flag it sets makes emit() and write() drop all later
// text.
void CheckedOutput::fail(int error) {
  if (failed_) return;
  failed_ = true;
  std::fprintf(stderr, "zynsim: cannot write %s: %s\n", name_.c_str(), std::strerror(error));
}

void CheckedOutput::emit(std::string_view text) {
  if (failed_ || text.empty()) return;
  // errno is cleared so that a stale value is not reported; when the write failed without setting
  // errno, EIO is reported instead.
  errno = 0;
  const bool whole = std::fwrite(text.data(), 1, text.size(), file_) == text.size();
  // A stream that failed before (a write by someone else) stays failed.
  if (!whole || std::ferror(file_) != 0) fail(errno != 0 ? errno : EIO);
}

void CheckedOutput::emitWholeLines() {
  // Writes everything through the last newline and keeps the rest: pending "a\nb\nc" writes
  // "a\nb\n" and keeps "c"; with no newline at all, nothing is written.
  const size_t lastLine = pending_.rfind('\n');
  if (lastLine == std::string::npos) return;
  emit(std::string_view(pending_).substr(0, lastLine + 1));
  pending_.erase(0, lastLine + 1);
}

void CheckedOutput::write(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (failed_ || closed_ || text.empty()) return;
  // Line by line, with nothing pending, a text that ends in a newline goes straight to emit()
  // without being copied into pending_.
  if (blockBytes_ == 0 && pending_.empty() && text.back() == '\n') {
    emit(text);
    return;
  }
  pending_ += text;
  // With blockBytes_ 0 this holds on every call, so each write emits its whole lines at once; with
  // 64 KiB, lines wait until 65536 bytes have gathered.
  if (pending_.size() >= blockBytes_) emitWholeLines();
}

void CheckedOutput::writeLine(std::string_view line) {
  // Adding the newline first makes the line and its newline one write() under one lock, so another
  // thread's text cannot land between them.
  std::string text(line);
  text += '\n';
  write(text);
}

bool CheckedOutput::close() {
  std::lock_guard lock(mutex_);
  if (closed_) return !failed_;
  closed_ = true;
  emit(pending_);
  pending_.clear();
  errno = 0;
  if (std::fflush(file_) != 0 && !failed_) fail(errno != 0 ? errno : EIO);
  if (owned_) {
    errno = 0;
    if (std::fclose(file_) != 0 && !failed_) fail(errno != 0 ? errno : EIO);
  } else if (std::ferror(file_) != 0 && !failed_) {
    fail(EIO);
  }
  return !failed_;
}

bool CheckedOutput::failed() const {
  std::lock_guard lock(mutex_);
  return failed_;
}

bool SameFile(const std::string& input, const std::string& output) {
  const auto in = input == "-" ? zynplatform::IdentityOf(stdin)
                               : zynplatform::IdentityOf(input.c_str());
  const auto out = output == "-" ? zynplatform::IdentityOf(stdout)
                                 : zynplatform::IdentityOf(output.c_str());
  // Only a regular file is overwritten: a terminal or a pipe on both sides
  // is not.
  return in && out && out->regular && *in == *out;
}

bool SameOutput(const std::string& a, const std::string& b) {
  if (a == "-" || b == "-") {
    const std::string& file = a == "-" ? b : a;
    return file == "-" || SameFile(file, "-");
  }
  // Both orders are tried because SameFile asks that only its second path be a regular file.
  if (SameFile(a, b) || SameFile(b, a)) return true;
  // A file or device that exists (Windows' NUL is no file to the C++
  // library, but is to the system).
  const auto exists = [](const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error) || zynplatform::IdentityOf(path.c_str());
  };
  if (exists(a) || exists(b)) return false;
  // Neither exists: the one file both would create.
  std::error_code errorA;
  std::error_code errorB;
  const auto pathA = std::filesystem::weakly_canonical(std::filesystem::absolute(a), errorA);
  const auto pathB = std::filesystem::weakly_canonical(std::filesystem::absolute(b), errorB);
  // Two paths that do not exist yet, such as "out.log" and "./out.log", resolve to one absolute
  // path; if either fails to resolve, they count as different.
  return !errorA && !errorB && pathA == pathB;
}

std::string RefusedOutputs(const std::string& replayed, const std::string& log,
                           const char* traceVariable, const char* trace) {
  if (!replayed.empty() && !log.empty() && SameFile(replayed, log)) {
    return "--log " + log + " is the log being replayed, which it would overwrite";
  }
  if (!log.empty() && log != "-" && SameOutput(log, "-")) {
    return "--log " + log + " is standard output: the log and zynsim's output would mix their lines";
  }
  if (trace == nullptr || *trace == '\0') return "";
  const std::string named = trace;
  // The trace variable always names a file, so "-" is looked up as a file of that name in the
  // working directory.
  const std::string file = named == "-" ? "./-" : named;  // a file, never standard output
  const std::string traceText = std::string(traceVariable) + "=" + named;
  if (!replayed.empty() && SameFile(replayed, file)) {
    return traceText + " is the log being replayed, which the bus trace would overwrite";
  }
  if (!log.empty() && SameOutput(log, file)) {
    return traceText + " is also the --log file" + (log == "-" ? " (standard output)" : "") +
           ": the bus trace and the log would mix their lines";
  }
  if (SameOutput("-", file)) {
    return traceText + " is standard output: the bus trace and zynsim's output would mix their "
                       "lines";
  }
  const auto traced = zynplatform::IdentityOf(file.c_str());
  const auto errors = zynplatform::IdentityOf(stderr);
  // Standard error counts only when it is a regular file, the same rule SameFile applies to its
  // output.
  if (traced && errors && errors->regular && *traced == *errors) {
    return traceText + " is standard error: the bus trace and zynsim's messages would mix their "
                       "lines";
  }
  return "";
}

}  // namespace zynsim
