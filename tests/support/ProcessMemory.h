// ProcessMemory.h - how much memory the test process uses, for tests that
// check that a long run gives its memory back.
//
//   const size_t before = zyntest::HeapInUse();
//   ... a million cycles ...
//   EXPECT_LT(zyntest::HeapInUse(), before + 256 * 1024);
#pragma once

#include <cstddef>

#if defined(_WIN32)
#include <malloc.h>
#include <windows.h>
#include <psapi.h>
#else
#include <malloc.h>
#include <unistd.h>

#include <fstream>
#endif

namespace zyntest {

// Bytes of the process held in memory (its working set on Windows).
inline size_t ResidentBytes() {
#if defined(_WIN32)
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.WorkingSetSize;
#else
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
}

// Bytes the C runtime's heap hands out, in every arena and in blocks of
// their own.
inline size_t HeapInUse() {
#if defined(_WIN32)
  size_t used = 0;
  _HEAPINFO entry{};
  while (_heapwalk(&entry) == _HEAPOK) {
    if (entry._useflag == _USEDENTRY) used += entry._size;
  }
  return used;
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

}  // namespace zyntest
