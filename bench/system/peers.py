#!/usr/bin/python3
"""Whole-program figures, each measured side by side with its peer in one run, alternating,
median of N: CPU to record, CPU at idle (with wake-ups), start-up to window mapped.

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


def cpu_seconds(pid):
    """utime + stime of every thread of pid."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK


def context_switches(pid):
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except FileNotFoundError:
            pass
    return total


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

    def start(self):
        self.proc = subprocess.Popen([self.exe], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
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


def child_cpu(cmd):
    start = os.times()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    end = os.times()
    return (end.children_user - start.children_user) + (end.children_system - start.children_system)


def record_ours(prog, seconds):
    p = prog.start()
    try:
        win = wait_for_window()
        time.sleep(0.5)
        click(win, RECORD_BUTTON)
        before = cpu_seconds(p.pid)
        time.sleep(seconds)
        after = cpu_seconds(p.pid)
        click(win, STOP_BUTTON)
        time.sleep(0.5)
        return after - before
    finally:
        prog.stop()


def record_peer(seconds, folder):
    return child_cpu(["arecord", "-q", "-D", "default", "-f", "cd", "-d", str(seconds),
                      os.path.join(folder, "peer.wav")])


def idle_ours(prog, seconds):
    p = prog.start()
    try:
        wait_for_window()
        time.sleep(1.0)
        c0, s0 = cpu_seconds(p.pid), context_switches(p.pid)
        time.sleep(seconds)
        c1, s1 = cpu_seconds(p.pid), context_switches(p.pid)
        return (c1 - c0) / seconds, (s1 - s0) / seconds
    finally:
        prog.stop()


def startup(cmd):
    t0 = time.monotonic()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for_window()
        return time.monotonic() - t0
    finally:
        subprocess.run(["xdotool", "search", "--name", "^" + TITLE, "windowclose"],
                       capture_output=True)
        try:
            p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def row(figure, ours, peer, unit):
    ratio = f"{ours / peer:.2f}" if peer else "-"
    peer_text = f"{peer:.4g} {unit}" if peer is not None else "-"
    print(f"{figure}\t{ours:.4g} {unit}\t{peer_text}\t{ratio}", flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--minimal", help="the minimal Qt window program")
    ap.add_argument("--seconds", type=int, default=60)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--figures", default="record,idle,startup")
    args = ap.parse_args()
    prog = Program(args.exe)
    figures = args.figures.split(",")
    try:
        if "startup" in figures and args.minimal:
            ours, peer = [], []
            for _ in range(args.runs):
                ours.append(startup([prog.exe]))
                peer.append(startup([args.minimal, TITLE]))
            row("start-up to window mapped", statistics.median(ours) * 1000,
                statistics.median(peer) * 1000, "ms")
        if "idle" in figures:
            cpu, wake = [], []
            for _ in range(max(1, args.runs // 5)):
                c, w = idle_ours(prog, args.seconds)
                cpu.append(c)
                wake.append(w)
            row(f"idle CPU over {args.seconds} s (% of a core)", statistics.median(cpu) * 100, None, "%")
            row(f"idle wake-ups per second", statistics.median(wake), None, "/s")
        if "record" in figures:
            ours, peer = [], []
            for _ in range(args.runs):
                ours.append(record_ours(prog, args.seconds))
                peer.append(record_peer(args.seconds, prog.dir))
            row(f"CPU to record {args.seconds} s, 44.1 kHz stereo", statistics.median(ours),
                statistics.median(peer), "s")
    finally:
        prog.cleanup()


if __name__ == "__main__":
    sys.exit(main())
