// The platform layer on POSIX systems: Linux and macOS.
#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "zynplatform/Platform.h"

namespace zynplatform {
namespace {

// Fills only the device, inode and file kind; fileHigh and changed stay 0 and volumeKnown stays
// true, so operator== compares device, inode and regular-ness, and this never returns nullopt.
std::optional<FileIdentity> identityOf(const struct stat& info) {
  FileIdentity id;
  id.volume = static_cast<uint64_t>(info.st_dev);
  id.fileLow = static_cast<uint64_t>(info.st_ino);
  id.regular = S_ISREG(info.st_mode);
  return id;
}

}  // namespace

void* Reserve(size_t bytes) noexcept {
  // Anonymous private pages come zero-filled and are backed only once touched, as Reserve
  // promises; mmap reports failure as MAP_FAILED rather than nullptr, hence the translation.
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return memory == MAP_FAILED ? nullptr : memory;
}

void Release(void* memory, size_t bytes) noexcept {
  // munmap needs the length that was mapped, so the caller must pass the size it gave Reserve.
  if (memory != nullptr) munmap(memory, bytes);
}

// POSIX ends the other threads only after the exit code has run.
bool JoinUnlessEnded(std::thread& thread) noexcept {
  try {
    thread.join();
  } catch (const std::system_error&) {
    thread.detach();
  }
  // Always false here, since no thread is ended by the system before this join runs.
  return false;
}

// gmtime_r fills the caller's tm instead of a shared static one, so threads converting at once do
// not overwrite each other.
bool UtcTime(std::time_t t, std::tm& out) noexcept { return gmtime_r(&t, &out) != nullptr; }

std::FILE* OpenForWriting(const char* path) noexcept { return std::fopen(path, "wb"); }

std::FILE* OpenForReading(const char* path) noexcept {
  std::FILE* in = std::fopen(path, "rb");
  if (in == nullptr) return nullptr;
  struct stat info {};
  // The descriptor that was opened is checked, not the path again, so the refused object is
  // exactly the one fopen got.
  if (fstat(fileno(in), &info) == 0 && S_ISDIR(info.st_mode)) {
    std::fclose(in);
    // Set after fclose, which may itself change errno.
    errno = EISDIR;
    return nullptr;
  }
  return in;
}

// POSIX streams make no text/binary distinction, so there is nothing to switch.
void UseBinaryMode(std::FILE*) noexcept {}

void WriteLineByLine(std::FILE* stream) noexcept { std::setvbuf(stream, nullptr, _IOLBF, BUFSIZ); }

std::optional<FileIdentity> IdentityOf(const char* path) noexcept {
  struct stat info {};
  if (stat(path, &info) != 0) return std::nullopt;
  return identityOf(info);
}

std::optional<FileIdentity> IdentityOf(std::FILE* stream) noexcept {
  struct stat info {};
  if (fstat(fileno(stream), &info) != 0) return std::nullopt;
  return identityOf(info);
}

std::optional<uint64_t> FileSize(std::FILE* stream) noexcept {
  struct stat info {};
  if (fstat(fileno(stream), &info) != 0) return std::nullopt;
  return static_cast<uint64_t>(info.st_size);
}

bool WritePastStream(std::FILE* stream, const char* data, size_t size) noexcept {
  const int fd = fileno(stream);
  while (size > 0) {
    // write may take fewer bytes than asked; the loop advances past what went out and retries the
    // rest, and an EINTR (a signal before any byte was written) is simply retried.
    const ssize_t written = write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

std::optional<std::string> EnvironmentVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void* OpenLibrary(const char* path, std::string& error) {
  // RTLD_NOW resolves every symbol at load, so a missing one fails here rather than at its first
  // call; RTLD_LOCAL keeps the library's symbols out of the global scope searched by later
  // libraries and by FindLoadedSymbol.
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  // dlerror returns the most recent dl failure's message, so it is read at once, before another dl
  // call can replace it.
  if (library == nullptr) error = dlerror();
  return library;
}

void* FindSymbol(void* library, const char* name) noexcept { return dlsym(library, name); }

void* FindLoadedSymbol(const char* name) noexcept { return dlsym(RTLD_DEFAULT, name); }

void PinLibraryOf(const void*) noexcept {}

}  // namespace zynplatform
