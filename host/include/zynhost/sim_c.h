/* zynhost/sim_c.h - a C view of the simulated robot's control API, for
 * callers written in C. Every function mirrors one in zynhost/SimHal.h or
 * zynhost/Util.h. */
#ifndef ZYNHOST_SIM_C_H
#define ZYNHOST_SIM_C_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void zynhost_reset(void);
void zynhost_set_console_echo(int enabled);
int zynhost_initialize_count(void);

void zynhost_clock_pause(void);
void zynhost_clock_set(uint64_t micros);
void zynhost_clock_step(uint64_t micros);
void zynhost_clock_fast_forward(int enabled);
void zynhost_clock_reset(void);

void zynhost_inject_frame(int32_t bus, uint32_t message_id, const uint8_t* data, uint8_t length);
/* Number of frames sent through the HAL, and a copy of sent frame `index`;
 * returns 0 when there is no such frame. */
size_t zynhost_sent_count(void);
int zynhost_sent_frame(size_t index, int32_t* bus, uint32_t* message_id, uint8_t* data,
                       uint8_t* length);

size_t zynhost_stream_session_count(void);
size_t zynhost_sim_device_count(void);
size_t zynhost_notifier_count(void);
void zynhost_set_outputs_enabled(int enabled);

/* Number of diagnostics, and kind (0 error, 1 warning, 2 console line), code
 * and details of diagnostic `index` (details copied into a buffer of
 * `capacity` bytes); returns 0 when there is no such diagnostic. */
size_t zynhost_diagnostic_count(void);
int zynhost_diagnostic(size_t index, int* kind, int32_t* code, char* details, size_t capacity);

size_t zynhost_usage_count(void);
int zynhost_usage(size_t index, char* resource, size_t capacity);

#ifdef __cplusplus
}
#endif

#endif
