"""Reads Google Benchmark JSON and prints the targets as Markdown tables.

The time a slot adds is its median less the median of the host call it wraps,
both from the same run: that is the driver's own cost, whatever host sits
below.
"""
import json
import sys

results = json.load(open(sys.argv[1]))
median = {}
for b in results["benchmarks"]:
    if b.get("aggregate_name") == "median":
        median[b["run_name"]] = b["cpu_time"]  # ns, on the benchmark's own thread


def t(name):
    return median[name]


def have(*names):
    """Whether every one of `names` ran (a --benchmark_filter may leave some out)."""
    return all(name in median for name in names)


def verdict(value, limit):
    return "yes" if value <= limit else "no"


MOONSHOT = 3.0
print("| operation | IDs | host call alone (ns) | through the driver (ns) | added (ns) "
      "| target (ns) | met | moonshot 3 ns |")
print("|---|---:|---:|---:|---:|---:|---|---|")
for label, slot, fails in (("fresh receive", "ReceiveFresh", 0),
                           ("cached fallback", "ReceiveCached", 1)):
    for ids in (1, 100, 10000):
        if not have(f"Host_Receive/ids:{ids}/fails:{fails}", f"Driver_{slot}/{ids}"):
            continue
        host = t(f"Host_Receive/ids:{ids}/fails:{fails}")
        driver = t(f"Driver_{slot}/{ids}")
        added = driver - host
        target = 9.0 if (slot == "ReceiveFresh" and ids == 10000) else 7.0
        print(f"| {label} | {ids:,} | {host:.1f} | {driver:.1f} | {added:.1f} | {target:g} "
              f"| {verdict(added, target)} | {verdict(added, MOONSHOT)} |")
if have("Host_Send", "Driver_Send"):
    host, driver = t("Host_Send"), t("Driver_Send")
    print(f"| send | – | {host:.1f} | {driver:.1f} | {driver - host:.1f} | 1.5 "
          f"| {verdict(driver - host, 1.5)} | – |")
print()

if have("Driver_SendTraced", "Driver_Send", "Driver_ReceiveFresh/1", "Driver_ReceiveFreshTraced"):
    print("| bus trace on | driver, trace off (ns) | driver, trace on (ns) | added per traced frame (ns) "
          "| target (ns) | met |")
    print("|---|---:|---:|---:|---:|---|")
    for label, off, on in (("send", "Driver_Send", "Driver_SendTraced"),
                           ("fresh receive", "Driver_ReceiveFresh/1", "Driver_ReceiveFreshTraced")):
        added = t(on) - t(off)
        print(f"| {label} | {t(off):.1f} | {t(on):.1f} | {added:.1f} | 25 | {verdict(added, 25.0)} |")
    print()

print("| other target | driver (ns) | reference (ns) | ratio | limit | met |")
print("|---|---:|---:|---:|---:|---|")
rows = []
if have("Driver_StreamRead64", "Plain_ConvertLoop64"):
    rows.append(("stream read of 64, vs plain conversion loop", t("Driver_StreamRead64"),
                 t("Plain_ConvertLoop64"), 1.5))
for slot in ("ReceiveFresh", "ReceiveCached", "ReceiveWithTimeout", "ReceiveNew"):
    if have(f"Driver_{slot}/10000", f"Driver_{slot}/100"):
            rows.append((f"{slot}: 10,000 IDs vs 100 IDs", t(f"Driver_{slot}/10000"),
                     t(f"Driver_{slot}/100"), 2.0))
for name, driver, reference, limit in rows:
    ratio = driver / reference
    print(f"| {name} | {driver:.1f} | {reference:.1f} | {ratio:.2f} | {limit} | "
          f"{verdict(ratio, limit)} |")
print()
if have("Plain_MutexLockUnlock"):
    print(f"For scale: one uncontended mutex lock and unlock takes "
          f"{t('Plain_MutexLockUnlock'):.1f} ns.")
    print()
print("| benchmark | median (ns) |")
print("|---|---:|")
for name, value in sorted(median.items()):
    print(f"| {name} | {value:.1f} |")
