#!/usr/bin/python3
"""CPU and wake-ups to record with the real program, clicked by xdotool, side by side with arecord
in one run, alternating, median of N; once from the running default source and once from an
idle null sink's monitor, whose first frames come late (a sound server that was asleep).
(Start-up and idle are measured by bench/app/app_bench.py.)

Needs DISPLAY (with a window manager) and a sound server whose default sink is a null sink.
Prints one tab-separated row per figure: figure, ours, peer, ratio.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

CLK = os.sysconf("SC_CLK_TCK")
TITLE = "翎音录音工具"
RECORD_BUTTON = (38, 18)  # client coordinates of the button centres
STOP_BUTTON = (120, 18)


IDLE_SINK = "lingyin_idle"


def cpu_of(stat_path):
    """utime + stime, in seconds, from a stat file of /proc."""
    with open(stat_path) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK


def switches_of(status_path):
    """Voluntary and involuntary context switches, that is, wake-ups."""
    n = 0
    with open(status_path) as f:
        for line in f:
            if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                n += int(line.split()[1])
    return n


def run_time_of(schedstat_path):
    """Time on a CPU, in seconds, to the nanosecond (the first field of schedstat); the clock
    ticks of stat are too coarse for a thread that runs a few milliseconds a minute."""
    with open(schedstat_path) as f:
        return int(f.read().split()[0]) / 1e9


def usage(pid):
    """(CPU seconds, wake-ups, {thread name: [CPU seconds, wake-ups]}, CPU seconds in clock
    ticks) of every thread of pid. The first counts the threads alive now, the last the process
    as a whole, threads that have ended too; threads of one name add up."""
    threads = {}
    switches = 0
    cpu_total = 0.0
    for task in os.listdir(f"/proc/{pid}/task"):
        base = f"/proc/{pid}/task/{task}"
        try:
            with open(f"{base}/comm") as f:
                name = f.read().strip()
            cpu, n = run_time_of(f"{base}/schedstat"), switches_of(f"{base}/status")
        except (FileNotFoundError, ProcessLookupError):
            continue  # the thread ended meanwhile
        switches += n
        cpu_total += cpu
        t = threads.setdefault(name, [0.0, 0])
        t[0] += cpu
        t[1] += n
    return cpu_total, switches, threads, cpu_of(f"/proc/{pid}/stat")


def wait_for_window(timeout=20.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + TITLE + "$"],
                           capture_output=True, text=True)
        if r.returncode == 0 and r.stdout.split():
            return r.stdout.split()[0]
        time.sleep(0.005)
    raise RuntimeError("window did not appear")


def click(window, xy):
    subprocess.run(["xdotool", "mousemove", "--window", window, str(xy[0]), str(xy[1]),
                    "click", "1"], check=True)


class Program:
    """lingyin-recorder copied into a private folder, so its recording lands there."""

    def __init__(self, exe):
        self.dir = tempfile.mkdtemp(prefix="lingyin-bench.")
        self.exe = os.path.join(self.dir, "lingyin-recorder")
        shutil.copy2(exe, self.exe)

    def start(self, env=None):
        self.proc = subprocess.Popen([self.exe], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     env=env)
        return self.proc

    def stop(self):
        subprocess.run(["xdotool", "search", "--name", "^" + TITLE, "windowclose"],
                       capture_output=True)
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def difference(after, before):
    threads = {name: (cpu - before[2].get(name, (0, 0))[0], n - before[2].get(name, (0, 0))[1])
               for name, (cpu, n) in after[2].items()}
    return after[0] - before[0], after[1] - before[1], threads, after[3] - before[3]


def record_ours(prog, seconds, env):
    """From the record click to `seconds` later."""
    p = prog.start(env)
    try:
        win = wait_for_window()
        time.sleep(0.5)
        before = usage(p.pid)
        click(win, RECORD_BUTTON)
        time.sleep(seconds)
        after = usage(p.pid)
        click(win, STOP_BUTTON)
        time.sleep(0.5)
        return difference(after, before)
    finally:
        prog.stop()


def record_peer(seconds, folder, env):
    """From arecord's start to `seconds` later."""
    p = subprocess.Popen(["arecord", "-q", "-D", "default", "-f", "cd",
                          os.path.join(folder, "peer.wav")],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    try:
        before = usage(p.pid)
        time.sleep(seconds)
        return difference(usage(p.pid), before)
    finally:
        p.terminate()
        p.wait()


def row(figure, ours, peer, unit):
    ratio = f"{ours / peer:.2f}" if peer else "-"
    peer_text = f"{peer:.4g} {unit}" if peer is not None else "-"
    print(f"{figure}\t{ours:.4g} {unit}\t{peer_text}\t{ratio}", flush=True)


def thread_median(runs, name, field):
    return statistics.median(r[2].get(name, (0, 0))[field] for r in runs)


def compare(prog, seconds, runs, env, label, threads):
    ours, peer = [], []
    for _ in range(runs):
        ours.append(record_ours(prog, seconds, env))
        peer.append(record_peer(seconds, prog.dir, env))
    row(f"CPU to record {seconds} s, 44.1 kHz stereo{label}",
        statistics.median(o[0] for o in ours), statistics.median(p[0] for p in peer), "s")
    row(f"CPU to record {seconds} s, in clock ticks{label}",
        statistics.median(o[3] for o in ours), statistics.median(p[3] for p in peer), "s")
    row(f"wake-ups to record {seconds} s{label}",
        statistics.median(o[1] for o in ours) / seconds,
        statistics.median(p[1] for p in peer) / seconds, "/s")
    if not threads:
        return
    # Where the time goes: each thread of ours, beside arecord's thread of the same name (the
    # ALSA pulse plugin's client thread is in both), per hour of recording.
    hour = 3600 / seconds
    names = sorted({n for r in ours for n in r[2]}, key=lambda n: -thread_median(ours, n, 0))
    for name in names:
        in_peer = any(name in r[2] for r in peer)
        cpu = thread_median(ours, name, 0) * hour
        if cpu == 0 and thread_median(ours, name, 1) == 0:
            continue
        row(f"  thread {name}: CPU per hour{label}", cpu,
            thread_median(peer, name, 0) * hour if in_peer else None, "s")
        row(f"  thread {name}: wake-ups{label}", thread_median(ours, name, 1) / seconds,
            thread_median(peer, name, 1) / seconds if in_peer else None, "/s")
    for name in sorted({n for r in peer for n in r[2]} - set(names)):
        print(f"  arecord's thread {name}: CPU per hour{label}\t-\t"
              f"{thread_median(peer, name, 0) * hour:.4g} s\t-", flush=True)
        print(f"  arecord's thread {name}: wake-ups{label}\t-\t"
              f"{thread_median(peer, name, 1) / seconds:.4g} /s\t-", flush=True)


def idle_source_env():
    """A null sink that nobody plays to or keeps awake: its monitor's first frames come late."""
    r = subprocess.run(["pactl", "load-module", "module-null-sink", f"sink_name={IDLE_SINK}",
                        "rate=44100", "channels=2"], capture_output=True, text=True, check=True)
    return r.stdout.strip(), dict(os.environ, PULSE_SOURCE=IDLE_SINK + ".monitor")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--seconds", type=int, default=60)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--figures", default="record,late")
    ap.add_argument("--label", default="", help="appended to each figure, e.g. the sound path")
    ap.add_argument("--no-threads", dest="threads", action="store_false",
                    help="leave out each thread's share")
    args = ap.parse_args()
    prog = Program(args.exe)
    figures = args.figures.split(",")
    try:
        if "record" in figures:
            compare(prog, args.seconds, args.runs, None, args.label, args.threads)
        if "late" in figures:
            module, env = idle_source_env()
            try:
                compare(prog, args.seconds, args.runs, env, ", first frames late" + args.label, False)
            finally:
                subprocess.run(["pactl", "unload-module", module], capture_output=True)
    finally:
        prog.cleanup()


if __name__ == "__main__":
    sys.exit(main())
