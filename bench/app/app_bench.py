#!/usr/bin/python3
"""Start-up time to a mapped window, lingyin-recorder against a minimal Qt window program
(alternating runs, median of each), and each program's idle CPU and wake-ups over a minute.
Needs DISPLAY with a window manager; run through run_app_bench.sh."""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

RUNS = 5
IDLE_SECONDS = 60


def time_to_map(argv, cwd):
    """Seconds from spawn to the first window mapped on the root (a window manager's frame)."""
    xev = subprocess.Popen(["stdbuf", "-oL", "xev", "-root", "-event", "substructure"],
                           stdout=subprocess.PIPE, text=True)
    time.sleep(0.3)  # xev has selected its events
    start = time.monotonic()
    prog = subprocess.Popen(argv, cwd=cwd, stderr=subprocess.DEVNULL)
    try:
        for line in xev.stdout:
            if line.startswith("MapNotify"):
                return time.monotonic() - start
        raise RuntimeError("xev ended before a window was mapped")
    finally:
        prog.terminate()
        prog.wait()
        xev.terminate()
        xev.wait()


def cpu_and_switches(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])  # utime + stime
    switches = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/status") as f:
            for line in f:
                if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                    switches += int(line.split()[1])
    return ticks, switches


def main():
    recorder, minimal = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="lingyin-bench.")
    exe = os.path.join(work, "lingyin-recorder")
    shutil.copy(recorder, exe)  # it saves next to itself; keep the build tree clean
    programs = {"lingyin-recorder": [exe], "minimal-qt-window": [minimal],
                "minimal-qt-window cjk": [minimal, "cjk"]}
    times = {name: [] for name in programs}
    time_to_map(programs["minimal-qt-window"], work)  # warm the caches for both
    time_to_map(programs["lingyin-recorder"], work)
    for _ in range(RUNS):
        for name, argv in programs.items():
            times[name].append(time_to_map(argv, work))
    medians = {name: statistics.median(t) for name, t in times.items()}
    for name, t in times.items():
        print(f"start-up to mapped window, {name}: median {medians[name] * 1000:.1f} ms "
              f"of {', '.join(f'{x * 1000:.1f}' for x in t)}")
    for peer in ("minimal-qt-window", "minimal-qt-window cjk"):
        print(f"ratio lingyin-recorder / {peer}: "
              f"{medians['lingyin-recorder'] / medians[peer]:.2f}")

    hz = os.sysconf("SC_CLK_TCK")
    idle = {name: programs[name] for name in ("lingyin-recorder", "minimal-qt-window")}
    procs = {name: subprocess.Popen(argv, cwd=work, stderr=subprocess.DEVNULL)
             for name, argv in idle.items()}
    time.sleep(2)  # past start-up
    before = {name: cpu_and_switches(p.pid) for name, p in procs.items()}
    time.sleep(IDLE_SECONDS)
    after = {name: cpu_and_switches(p.pid) for name, p in procs.items()}
    for name, p in procs.items():
        cpu = (after[name][0] - before[name][0]) / hz / IDLE_SECONDS * 100
        wakeups = (after[name][1] - before[name][1]) / IDLE_SECONDS
        print(f"idle over {IDLE_SECONDS} s, {name}: CPU {cpu:.2f} %, "
              f"{wakeups:.1f} context switches/s (all threads)")
        p.terminate()
        p.wait()
    shutil.rmtree(work)


if __name__ == "__main__":
    main()
