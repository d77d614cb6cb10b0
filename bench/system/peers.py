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


def usage(pid):
    """(CPU seconds, context switches) of every thread of pid: utime + stime, and each
    thread's voluntary and involuntary switches, that is, its wake-ups."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    switches = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        switches += int(line.split()[1])
        except FileNotFoundError:
            pass  # the thread ended meanwhile
    return (int(fields[11]) + int(fields[12])) / CLK, switches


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
    return after[0] - before[0], after[1] - before[1]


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


def compare(prog, seconds, runs, env, label):
    ours, peer = [], []
    for _ in range(runs):
        ours.append(record_ours(prog, seconds, env))
        peer.append(record_peer(seconds, prog.dir, env))
    row(f"CPU to record {seconds} s, 44.1 kHz stereo{label}",
        statistics.median(o[0] for o in ours), statistics.median(p[0] for p in peer), "s")
    row(f"wake-ups to record {seconds} s{label}",
        statistics.median(o[1] for o in ours) / seconds,
        statistics.median(p[1] for p in peer) / seconds, "/s")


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
    args = ap.parse_args()
    prog = Program(args.exe)
    figures = args.figures.split(",")
    try:
        if "record" in figures:
            compare(prog, args.seconds, args.runs, None, args.label)
        if "late" in figures:
            module, env = idle_source_env()
            try:
                compare(prog, args.seconds, args.runs, env, ", first frames late" + args.label)
            finally:
                subprocess.run(["pactl", "unload-module", module], capture_output=True)
    finally:
        prog.cleanup()


if __name__ == "__main__":
    sys.exit(main())
