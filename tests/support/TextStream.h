// TextStream.h - a text held in memory, read through a C stream as a log
// file is read.
//
//   std::string text = "(1.000000) can0 123#00\n";
//   std::FILE* in = zyntest::OpenText(text);   // fclose when done
#pragma once

#include <cstdio>
#include <string>

namespace zyntest {

// A stream that reads `text` (which must outlive it): a stream over the
// memory where the C library offers one, otherwise a temporary file, binary
// as logs are read. nullptr when neither can be had.
inline std::FILE* OpenText(std::string& text) {
#if defined(_WIN32)
  std::FILE* file = std::tmpfile();
  if (file != nullptr && (std::fwrite(text.data(), 1, text.size(), file) != text.size() ||
                          std::fseek(file, 0, SEEK_SET) != 0)) {
    std::fclose(file);
    return nullptr;
  }
  return file;
#else
  return fmemopen(text.data(), text.size(), "r");
#endif
}

}  // namespace zyntest
