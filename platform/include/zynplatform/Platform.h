// Platform.h - the few calls that differ between the systems the project
// runs on: Linux (x86-64 and the robot's aarch64), Windows (MinGW-w64, with
// an MSVC-built caller and framework) and, by the same POSIX code as Linux,
// macOS. Everything above this floor calls these and nothing of the
// system's own, so the driver, the log format and zynsim read the same on
// every platform; a new platform is a new implementation file picked by the
// build.
//
//   PlatformPosix.cpp     Linux, macOS: mmap, gmtime_r, stat, dlopen
//   PlatformWindows.cpp   Windows: VirtualAlloc, gmtime_s, file IDs,
//                         GetEnvironmentVariable, LoadLibrary, pinning
//
// Only ThisThread and GetcUnlocked are on a frame or parsing path; they are
// inline here and cost what the system's own call costs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <thread>

namespace zynplatform {

// --- memory

// `bytes` of zero-filled memory that the system backs only once a page is
// touched, or nullptr when there is no room. Released with Release, never
// with free.
void* Reserve(size_t bytes) noexcept;
// Gives back what Reserve(bytes) returned.
void Release(void* memory, size_t bytes) noexcept;

// --- threads

// A number that tells the calling thread from every other thread alive: the
// address of a block that is the thread's own, below 2^56 (user space). One
// instruction on Linux and Windows.
//
//   ThisThread() == ThisThread()        on one thread
//   ThisThread() != (another thread's)  while both run
inline uint64_t ThisThread() noexcept {
#if defined(__linux__)
  return reinterpret_cast<uint64_t>(__builtin_thread_pointer());
#elif defined(_WIN32) && (defined(_M_X64) || defined(__x86_64__))
  // The address of the thread's own information block (NtCurrentTeb), which
  // the block holds at gs:0x30. The same value for as long as the thread
  // runs, so the compiler may read it once.
  uint64_t self;
  __asm__("movq %%gs:0x30, %0" : "=r"(self));
  return self;
#else
  static thread_local const char marker = 0;
  return reinterpret_cast<uint64_t>(&marker);
#endif
}

// Whether the system ends the process's other threads, wherever they are,
// before the libraries' exit code runs (Windows), rather than after it.
#if defined(_WIN32)
inline constexpr bool kThreadsEndBeforeExitCode = true;
#else
inline constexpr bool kThreadsEndBeforeExitCode = false;
#endif

// Waits for `thread` to end, as std::thread::join does, unless it has
// ended already without running to its end: at process exit, Windows ends
// every other thread before it runs the libraries' exit code, and a join
// of such a thread must not be tried. Then the thread is let go instead.
// Either way `thread` is no longer joinable afterwards. True when the
// thread had ended before the join was tried: ended by the system,
// anywhere in its work, or (rarely) returned on its own just before; a
// caller that settles what the thread left must find nothing to do in the
// second case.
bool JoinUnlessEnded(std::thread& thread) noexcept;

// --- time

// The calendar time `t` in UTC. False when the system cannot convert it.
bool UtcTime(std::time_t t, std::tm& out) noexcept;

// --- files

// getc without the stream's lock, for a stream that only one thread reads.
inline int GetcUnlocked(std::FILE* in) noexcept {
#if defined(_WIN32)
  return _getc_nolock(in);
#else
  return getc_unlocked(in);
#endif
}

// Opens `path` for writing in binary mode (a newline is written as itself,
// never as CR LF), truncating it. nullptr with errno set on failure.
std::FILE* OpenForWriting(const char* path) noexcept;
// Opens `path` for reading in binary mode. A directory is refused with
// errno EISDIR on every platform (some systems' fopen refuses it with
// EACCES, others open it and fail on the first read).
std::FILE* OpenForReading(const char* path) noexcept;
// Puts an open stream (standard output, standard error) into binary mode.
void UseBinaryMode(std::FILE* stream) noexcept;
// Has `stream` written out at least at the end of every line, so that what
// another stream writes in between (standard error) never splits a line.
// Windows' C runtime has no line buffering: there each write goes out at
// once, and a line written with one call stays whole.
void WriteLineByLine(std::FILE* stream) noexcept;

// What tells two names of one file apart from two files: the device and
// inode on POSIX, the volume serial number and file ID on Windows.
//
// Wine cannot name the volume of a standard stream that its Unix parent
// redirected to a file (it knows the file's ID, its inode, and its times,
// but not which file system holds it). Such an identity has volumeKnown
// false, and matches another by the file ID and the time of its last
// change (to 100 ns), which two files of two volumes do not share.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t fileLow = 0;
  uint64_t fileHigh = 0;
  bool regular = false;  // a regular file (not a terminal, pipe or device)
  bool volumeKnown = true;
  uint64_t changed = 0;  // the last change, where the volume may be unknown
  friend bool operator==(const FileIdentity& a, const FileIdentity& b) {
    const bool sameFile = a.fileLow == b.fileLow && a.fileHigh == b.fileHigh && a.regular == b.regular;
    if (a.volumeKnown && b.volumeKnown) return sameFile && a.volume == b.volume;
    return sameFile && a.changed == b.changed;
  }
};
// The identity of the file at `path`, or nullopt when there is none.
std::optional<FileIdentity> IdentityOf(const char* path) noexcept;
// The identity of the file open on `stream` (standard input or output).
std::optional<FileIdentity> IdentityOf(std::FILE* stream) noexcept;
// The size in bytes of the file open on `stream`, as the system has it
// (without what the stream still holds in its buffer).
std::optional<uint64_t> FileSize(std::FILE* stream) noexcept;
// Writes `size` bytes straight to the file open on the unbuffered `stream`,
// past the C runtime's stream and its lock: for a stream whose lock a thread
// the system ended may still hold. False with errno set on failure.
bool WritePastStream(std::FILE* stream, const char* data, size_t size) noexcept;

// --- the process

// The value of the process's environment variable `name`, as set at start or
// since by any code in the process (on Windows: the process environment, not
// one C runtime's copy of it), or nullopt when it is not set.
std::optional<std::string> EnvironmentVariable(const char* name);

// --- shared libraries

// Loads the shared library at `path` (its dependencies found beside it on
// Windows, through the rpath or the loader's path elsewhere) and returns its
// handle, or nullptr with the system's reason in `error`. It stays loaded.
void* OpenLibrary(const char* path, std::string& error);
// The address of the exported `name` in `library`, or nullptr.
void* FindSymbol(void* library, const char* name) noexcept;
// The address of `name` exported by the program or any library it has
// loaded, or nullptr.
void* FindLoadedSymbol(const char* name) noexcept;

// Keeps the shared library that holds `addressInside` loaded until the
// process ends, whatever unloads it. (Linux links the library with
// -z nodelete, which does the same from the start; there this does
// nothing.)
void PinLibraryOf(const void* addressInside) noexcept;

}  // namespace zynplatform
