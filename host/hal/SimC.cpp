// The C view of the simulated robot's control API.
#include <algorithm>
#include <cstring>
#include <string>

#include "zynhost/SimHal.h"
#include "zynhost/Util.h"
#include "zynhost/sim_c.h"

namespace {
// Copies at most capacity - 1 characters and always ends with a terminator, so the result is
// null-terminated. With a null buffer or zero capacity it writes nothing. For example, "abcdef"
// with capacity 4 becomes "abc".
void copyText(const std::string& text, char* out, size_t capacity) {
  if (out == nullptr || capacity == 0) return;
  const size_t n = std::min(text.size(), capacity - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}
}  // namespace

using namespace zynhost;

extern "C" {

void zynhost_reset(void) { sim::Reset(); }
void zynhost_set_console_echo(int enabled) { sim::SetConsoleEcho(enabled != 0); }
int zynhost_initialize_count(void) { return sim::InitializeCount(); }

void zynhost_clock_pause(void) { clock::Pause(); }
void zynhost_clock_set(uint64_t micros) { clock::Set(micros); }
void zynhost_clock_step(uint64_t micros) { clock::Step(micros); }
void zynhost_clock_fast_forward(int enabled) { clock::SetFastForward(enabled != 0); }
void zynhost_clock_reset(void) { clock::Reset(); }

void zynhost_inject_frame(int32_t bus, uint32_t message_id, const uint8_t* data, uint8_t length) {
  sim::InjectFrame(bus, message_id, data, length);
}

size_t zynhost_sent_count(void) { return sim::SentFrames().size(); }

// Fills only the non-null outputs and returns 1, or returns 0 and touches nothing when the index
// is past the end. `data` needs room for the frame's length in bytes.
int zynhost_sent_frame(size_t index, int32_t* bus, uint32_t* message_id, uint8_t* data,
                       uint8_t* length) {
  // `auto` takes a copy of the list once, so the bounds check and the read see the same frames
  // even if more are sent meanwhile.
  const auto frames = sim::SentFrames();
  if (index >= frames.size()) return 0;
  const BusFrame& f = frames[index];
  if (bus != nullptr) *bus = f.bus;
  if (message_id != nullptr) *message_id = f.messageId;
  if (data != nullptr) std::memcpy(data, f.data, f.length);
  if (length != nullptr) *length = f.length;
  return 1;
}

size_t zynhost_stream_session_count(void) { return sim::StreamSessions().size(); }
size_t zynhost_sim_device_count(void) { return sim::SimDevices().size(); }
size_t zynhost_notifier_count(void) { return sim::Notifiers().size(); }
void zynhost_set_outputs_enabled(int enabled) { sim::SetOutputsEnabled(enabled != 0); }

size_t zynhost_diagnostic_count(void) { return sim::Diagnostics().size(); }

// Follows the same pattern: 1 with the non-null outputs filled, 0 for an index out of range.
// `details` receives the text truncated as copyText does.
int zynhost_diagnostic(size_t index, int* kind, int32_t* code, char* details, size_t capacity) {
  const auto messages = sim::Diagnostics();
  if (index >= messages.size()) return 0;
  const DiagnosticMessage& m = messages[index];
  if (kind != nullptr) *kind = static_cast<int>(m.kind);
  if (code != nullptr) *code = m.code;
  copyText(m.details, details, capacity);
  return 1;
}

size_t zynhost_usage_count(void) { return sim::UsageReports().size(); }

// Only the resource name is handed out; a report's other fields are not reached through this call.
int zynhost_usage(size_t index, char* resource, size_t capacity) {
  const auto reports = sim::UsageReports();
  if (index >= reports.size()) return 0;
  copyText(reports[index].resource, resource, capacity);
  return 1;
}

}  // extern "C"
