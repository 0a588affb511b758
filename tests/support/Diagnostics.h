// Records every error, warning and console line the HAL receives, through
// the framework's simulation handlers, instead of printing them.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "HalApi.h"

namespace zyntest {

// Records each error, warning and console line the HAL reports, keeping them in memory instead of
// printing them. The ScopedDiagnostics constructor installs the framework's simulation handlers,
// and each handler call appends one Diagnostic to a mutex-guarded list. The handlers are
// captureless lambdas, so they reach the live recorder through a static pointer. all() hands back
// a copy of the list. The destructor removes the handlers and clears the pointer.
struct Diagnostic {
  enum class Kind { kError, kWarning, kConsoleLine };
  Kind kind;
  int32_t code;  // 0 for console lines
  std::string details;
  bool printed;
};

// One at a time: the handlers take no parameter.
class ScopedDiagnostics {
 public:
  ScopedDiagnostics() {
    // The pointer is set before the handlers go in, so a handler that fires at once already finds
    // this recorder.
    current() = this;
    HALSIM_SetSendError([](HAL_Bool isError, int32_t code, const HalString* details,
                           const HalString*, const HalString*, HAL_Bool print) {
      current()->add({isError ? Diagnostic::Kind::kError : Diagnostic::Kind::kWarning, code,
                      textOf(details), print != 0});
      return 0;
    });
    HALSIM_SetSendConsoleLine([](const HalString* line) {
      // Console lines always record code 0 and printed set to true.
      current()->add({Diagnostic::Kind::kConsoleLine, 0, textOf(line), true});
      return 0;
    });
  }
  ~ScopedDiagnostics() {
    // The handlers are removed before the pointer is cleared.
    HALSIM_SetSendError(nullptr);
    HALSIM_SetSendConsoleLine(nullptr);
    current() = nullptr;
  }
  ScopedDiagnostics(const ScopedDiagnostics&) = delete;
  ScopedDiagnostics& operator=(const ScopedDiagnostics&) = delete;

  // Copies the list under the lock, so other threads can keep reporting while the caller inspects
  // the copy.
  std::vector<Diagnostic> all() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  static ScopedDiagnostics*& current() {
    static ScopedDiagnostics* instance = nullptr;
    return instance;
  }
  static std::string textOf(const HalString* text) {
    // A null HalString or a null str gives an empty string; len bounds the copy, so the text need
    // not end in NUL.
    return text != nullptr && text->str != nullptr ? std::string(text->str, text->len)
                                                   : std::string();
  }
  void add(Diagnostic d) {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(d));
  }

  mutable std::mutex mutex_;
  std::vector<Diagnostic> messages_;
};

}  // namespace zyntest
