#!/usr/bin/python3
"""Prints one table, figure / ours / peer / ratio, from the raw outputs in a folder that
scripts/bench filled."""
import json
import os
import re
import sys


def counters(path, name):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    matches = [r for r in runs if r["name"].startswith(name)]
    # Repeated benchmarks report aggregates: take the median.
    for r in matches:
        if r.get("aggregate_name") == "median":
            return r
    return matches[0] if matches else {}


def grep(path, pattern):
    with open(path) as f:
        m = re.search(pattern, f.read())
    return m.groups() if m else None


def main():
    d = sys.argv[1]
    rows = []

    def add(figure, ours, peer=None, ratio=None):
        rows.append((figure, ours, peer or "-", f"{ratio:.2f}" if ratio is not None else "-"))

    rec = os.path.join(d, "recorder.json")
    c = counters(rec, "BM_ReturnedBufferHandling")
    if c:
        add("one returned buffer's handling", f"{c['worker_cpu_ns_per_buffer'] / 1000:.1f} µs CPU")
    c = counters(rec, "BM_CollectOneHour")
    if c:
        add("join 1 h of captured blocks", f"{c['collect_ms']:.0f} ms", f"memcpy {c['memcpy_ms']:.0f} ms",
            c["collect_per_memcpy"])
    c = counters(rec, "BM_SaveTenMinutes")
    if c:
        add(f"save 10 min ({c['file_MB']:.0f} MB)", f"{c['save_ms']:.0f} ms", f"dd bs=1M {c['dd_ms']:.0f} ms",
            c["save_per_dd"])
    g = grep(os.path.join(d, "recorder_memory.txt"), r"audio ([\d.]+) MB, peak resident ([\d.]+) MB")
    if g:
        add("peak memory, record 1 h then save", f"{g[1]} MB", f"audio {g[0]} MB", float(g[1]) / float(g[0]))

    take = os.path.join(d, "recorder_take.txt")
    if os.path.exists(take):
        with open(take) as f:
            for line in f:
                m = re.match(r"take (\d+) s: audio ([\d.]+) MB, idle [\d.]+ MB, recording peak \+([\d.]+) MB, "
                             r"save peak \+([\d.]+) MB, stop to file ([\d.]+) ms, dd ([\d.]+) ms, stop/dd ([\d.]+)", line)
                if m:
                    mins = int(m.group(1)) // 60
                    add(f"peak memory above idle, record {mins} min and save", f"+{m.group(3)} / +{m.group(4)} MB",
                        f"audio {m.group(2)} MB", float(m.group(4)) / float(m.group(2)))
                    add(f"stop click to file complete, {mins} min", f"{m.group(5)} ms", f"dd {m.group(6)} ms",
                        float(m.group(7)))

    for drv in ("virtual", "alsa"):
        path = os.path.join(d, f"latency_{drv}.txt")
        with open(path) as f:
            for line in f:
                m = re.match(r"(\S.*?)\s+median\s+(-?[\d.]+) ms", line)
                if m:
                    add(f"{m.group(1)} ({drv})", f"{m.group(2)} ms")

    for name in ("player.tsv", "long_take.tsv"):
        with open(os.path.join(d, name)) as f:
            for line in f:
                rows.append(tuple(line.rstrip("\n").split("\t")))

    app = os.path.join(d, "app.txt")
    g = grep(app, r"lingyin-recorder: median ([\d.]+) ms")
    p = grep(app, r"minimal-qt-window: median ([\d.]+) ms")
    pc = grep(app, r"minimal-qt-window cjk: median ([\d.]+) ms")
    if g and p:
        add("start-up to window mapped", f"{g[0]} ms", f"minimal Qt {p[0]} ms", float(g[0]) / float(p[0]))
    if g and pc:
        add("start-up to window mapped", f"{g[0]} ms", f"minimal Qt, CJK text {pc[0]} ms",
            float(g[0]) / float(pc[0]))
    g = grep(app, r"idle over (\d+) s, lingyin-recorder: CPU ([\d.]+) %, ([\d.]+) context")
    if g:
        add(f"idle CPU over {g[0]} s, window open", f"{g[1]} % of a core, {g[2]} wake-ups/s")

    with open(os.path.join(d, "record.tsv")) as f:
        for line in f:
            fig, ours, peer, ratio = line.rstrip("\n").split("\t")
            rows.append((fig, ours, "arecord " + peer if peer != "-" else peer, ratio))

    widths = [max(len(r[i]) for r in rows + [("figure", "ours", "peer", "ratio")]) for i in range(4)]
    fmt = " | ".join(f"{{:<{w}}}" for w in widths)
    print(fmt.format("figure", "ours", "peer", "ratio"))
    print("-+-".join("-" * w for w in widths))
    for r in rows:
        print(fmt.format(*r))


if __name__ == "__main__":
    main()
