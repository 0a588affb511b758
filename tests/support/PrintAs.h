// Lets GoogleTest print a test parameter as text. Without a printer it dumps
// the parameter's raw bytes, padding included, which memcheck rightly calls
// a read of uninitialised memory.
#pragma once

#include <ostream>

#define ZYN_PRINT_PARAM_AS(Type, ...) \
  [[maybe_unused]] inline void PrintTo(const Type& param, std::ostream* os) { *os << __VA_ARGS__; }
