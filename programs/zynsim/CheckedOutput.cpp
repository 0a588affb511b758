#include "CheckedOutput.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "zynplatform/Platform.h"

namespace zynsim {

CheckedOutput::CheckedOutput(std::FILE* file, std::string name, bool owned)
    : file_(file), name_(std::move(name)), owned_(owned) {}

CheckedOutput::~CheckedOutput() { close(); }

std::unique_ptr<CheckedOutput> CheckedOutput::Open(const std::string& path, std::string& error) {
  if (path == "-") return std::make_unique<CheckedOutput>(stdout, "standard output", false);
  std::FILE* file = zynplatform::OpenForWriting(path.c_str());
  if (file == nullptr) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<CheckedOutput>(file, path, true);
}

void CheckedOutput::fail(int error) {
  if (failed_) return;
  failed_ = true;
  std::fprintf(stderr, "zynsim: cannot write %s: %s\n", name_.c_str(), std::strerror(error));
}

void CheckedOutput::write(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (failed_ || closed_ || text.empty()) return;
  errno = 0;
  const bool whole = std::fwrite(text.data(), 1, text.size(), file_) == text.size();
  // A stream that failed before (a write by someone else) stays failed.
  if (!whole || std::ferror(file_) != 0) fail(errno != 0 ? errno : EIO);
}

void CheckedOutput::writeLine(std::string_view line) {
  std::string text(line);
  text += '\n';
  write(text);
}

bool CheckedOutput::close() {
  std::lock_guard lock(mutex_);
  if (closed_) return !failed_;
  closed_ = true;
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

}  // namespace zynsim
