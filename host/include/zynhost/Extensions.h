/* zynhost/Extensions.h - what the host substitute offers beyond the
 * framework's HAL.
 *
 * The framework has no such calls, so nothing may depend on them: look each
 * one up at run time and go without it when it is absent, as it is on the
 * framework's own libwpiHal.so:
 *
 *   auto get = reinterpret_cast<ZYNHOST_GetUsageReportFn>(
 *       dlsym(RTLD_DEFAULT, ZYNHOST_GET_USAGE_REPORT));
 *   if (get != nullptr) ...
 */
#ifndef ZYNHOST_EXTENSIONS_H
#define ZYNHOST_EXTENSIONS_H

#include "HalApi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The resources HAL_ReportUsage was told about, in the order of their
 * first report (the framework's simulation keeps none). Fills resource
 * `index` (0 first) and the data of its latest report, and returns how
 * often it was reported; returns 0 past the last one. The resource text stays
 * valid until the process ends, the data text until the resource is
 * reported again. */
#define ZYNHOST_GET_USAGE_REPORT "ZYNHOST_GetUsageReport"
typedef int32_t (*ZYNHOST_GetUsageReportFn)(int32_t index, HalString* resource, HalString* data);
int32_t ZYNHOST_GetUsageReport(int32_t index, HalString* resource, HalString* data);

#ifdef __cplusplus
}
#endif

#endif
