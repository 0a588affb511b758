"""Reads Google Benchmark JSON and prints the targets as a Markdown table."""
import json
import sys

results = json.load(open(sys.argv[1]))
median = {}
for b in results["benchmarks"]:
    if b.get("aggregate_name") == "median":
        median[b["run_name"]] = b["real_time"]  # ns


def t(name):
    return median[name]


rows = [
    ("cached receive, 1,000 IDs, vs host receive", t("Driver_ReceiveCached/1000"),
     t("Host_Receive/ids:1000/fails:1"), 2.0),
    ("fresh receive, 1,000 IDs, vs host receive", t("Driver_ReceiveFresh/1000"),
     t("Host_Receive/ids:1000/fails:0"), 1.3),
    ("stream read of 64, vs plain conversion loop", t("Driver_StreamRead64"),
     t("Plain_ConvertLoop64"), 1.5),
]
for slot in ("ReceiveFresh", "ReceiveCached", "ReceiveWithTimeout", "ReceiveNew"):
    rows.append((f"{slot}: 10,000 IDs vs 100 IDs", t(f"Driver_{slot}/10000"),
                 t(f"Driver_{slot}/100"), 2.0))

print("| target | driver (ns) | reference (ns) | ratio | limit | met |")
print("|---|---:|---:|---:|---:|---|")
for name, driver, reference, limit in rows:
    ratio = driver / reference
    print(f"| {name} | {driver:.1f} | {reference:.1f} | {ratio:.2f} | {limit} | "
          f"{'yes' if ratio <= limit else 'no'} |")
print()
print(f"For scale: one uncontended mutex lock and unlock takes {t('Plain_MutexLockUnlock'):.1f} ns.")
print()
print("| benchmark | median (ns) |")
print("|---|---:|")
for name, value in median.items():
    print(f"| {name} | {value:.1f} |")
