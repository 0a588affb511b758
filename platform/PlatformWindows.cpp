// The platform layer on Windows (MinGW-w64; the caller and the framework
// may be built with MSVC, so nothing here relies on the C runtime being
// shared with them).
#include <fcntl.h>
#include <io.h>
#include <pthread.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "zynplatform/Platform.h"

namespace zynplatform {
namespace {

std::optional<FileIdentity> identityOf(HANDLE file) {
  if (file == INVALID_HANDLE_VALUE || file == nullptr) return std::nullopt;
  FileIdentity id;
  id.regular = GetFileType(file) == FILE_TYPE_DISK;
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO basic{};
  if (GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
    id.changed = static_cast<uint64_t>(basic.ChangeTime.QuadPart);
  }
  if (GetFileInformationByHandle(file, &info)) {
    id.volume = info.dwVolumeSerialNumber;
    id.fileLow = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) id.regular = false;
    return id;
  }
  if (!id.regular) return id;
  // Wine's handle of a standard stream that its Unix parent redirected to
  // a file: no volume, but the file's ID (its inode) and its times.
  FILE_ID_INFO fileId{};
  FILE_STANDARD_INFO standard{};
  if (!GetFileInformationByHandleEx(file, FileIdInfo, &fileId, sizeof fileId) ||
      !GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) ||
      id.changed == 0) {
    return std::nullopt;
  }
  static_assert(sizeof fileId.FileId.Identifier == 16);
  std::memcpy(&id.fileLow, fileId.FileId.Identifier, 8);
  std::memcpy(&id.fileHigh, fileId.FileId.Identifier + 8, 8);
  id.volumeKnown = false;
  if (standard.Directory) id.regular = false;
  return id;
}

bool isDirectory(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string lastErrorText() {
  const DWORD code = GetLastError();
  char text[256] = {};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, code, 0, text, sizeof text, nullptr);
  std::string out(text, length);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) {
    out.pop_back();
  }
  if (out.empty()) out = "error " + std::to_string(code);
  return out;
}

}  // namespace

void* Reserve(size_t bytes) noexcept {
  // Committed pages are zero-filled and backed by memory only once touched.
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void Release(void* memory, size_t) noexcept {
  if (memory != nullptr) VirtualFree(memory, 0, MEM_RELEASE);
}

bool JoinUnlessEnded(std::thread& thread) noexcept {
  // A thread the system ended (at exit) has its handle signalled, and its
  // own end never ran: a join would wait for what never comes, or touch
  // what is gone.
  HANDLE handle = pthread_gethandle(thread.native_handle());
  if (handle != nullptr && WaitForSingleObject(handle, 0) == WAIT_OBJECT_0) {
    thread.detach();
    return true;
  }
  try {
    thread.join();
  } catch (const std::system_error&) {
    thread.detach();
  }
  return false;
}

// gmtime_s takes its arguments the other way round from gmtime_r, and
// returns an error number.
bool UtcTime(std::time_t t, std::tm& out) noexcept { return gmtime_s(&out, &t) == 0; }

std::FILE* OpenForWriting(const char* path) noexcept {
  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr && isDirectory(path)) errno = EISDIR;
  return out;
}

std::FILE* OpenForReading(const char* path) noexcept {
  // The C runtime refuses to open a directory, with EACCES.
  if (isDirectory(path)) {
    errno = EISDIR;
    return nullptr;
  }
  return std::fopen(path, "rb");
}

void UseBinaryMode(std::FILE* stream) noexcept { _setmode(_fileno(stream), _O_BINARY); }

// _IOLBF is full buffering in Windows' C runtime.
void WriteLineByLine(std::FILE* stream) noexcept { std::setvbuf(stream, nullptr, _IONBF, 0); }

std::optional<FileIdentity> IdentityOf(const char* path) noexcept {
  // FILE_FLAG_BACKUP_SEMANTICS opens a directory too; no access is asked
  // for, so a file open elsewhere for writing can still be looked at.
  HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<FileIdentity> id = identityOf(file);
  CloseHandle(file);
  return id;
}

std::optional<FileIdentity> IdentityOf(std::FILE* stream) noexcept {
  return identityOf(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
}

std::optional<uint64_t> FileSize(std::FILE* stream) noexcept {
  LARGE_INTEGER size{};
  HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  if (file == INVALID_HANDLE_VALUE || !GetFileSizeEx(file, &size)) return std::nullopt;
  return static_cast<uint64_t>(size.QuadPart);
}

bool WritePastStream(std::FILE* stream, const char* data, size_t size) noexcept {
  HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  if (file == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  while (size > 0) {
    const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(file, data, chunk, &written, nullptr) || written == 0) {
      const DWORD error = GetLastError();
      errno = error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? ENOSPC : EIO;
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

std::optional<std::string> EnvironmentVariable(const char* name) {
  // The process environment, which SetEnvironmentVariable changes: each C
  // runtime in the process (the caller's, ours) keeps a copy of its own
  // that getenv reads, and that copy misses what another one set.
  std::vector<char> value(256);
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableA(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) return std::string(value.data(), length);
    value.resize(length);
  }
}

void* OpenLibrary(const char* path, std::string& error) {
  // Its dependencies (wpiHal.dll, wpiutil.dll) are looked for beside it
  // first, as the rpath $ORIGIN does elsewhere.
  HMODULE library = LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (library == nullptr) error = lastErrorText();
  return reinterpret_cast<void*>(library);
}

void* FindSymbol(void* library, const char* name) noexcept {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void* FindLoadedSymbol(const char* name) noexcept {
  // The program first, then the HAL, where the framework's simulation and
  // its substitute keep their extensions.
  for (const char* module : {static_cast<const char*>(nullptr), "wpiHal.dll"}) {
    HMODULE handle = GetModuleHandleA(module);
    if (handle == nullptr) continue;
    if (FARPROC address = GetProcAddress(handle, name)) return reinterpret_cast<void*>(address);
  }
  return nullptr;
}

void PinLibraryOf(const void* addressInside) noexcept {
  HMODULE module = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     static_cast<LPCSTR>(addressInside), &module);
}

}  // namespace zynplatform
