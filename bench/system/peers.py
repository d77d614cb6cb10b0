#!/usr/bin/python3
"""CPU to record with the real program, clicked by xdotool, side by side with arecord in one
run, alternating, median of N. (Start-up and idle are measured by bench/app/app_bench.py.)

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


def row(figure, ours, peer, unit):
    ratio = f"{ours / peer:.2f}" if peer else "-"
    peer_text = f"{peer:.4g} {unit}" if peer is not None else "-"
    print(f"{figure}\t{ours:.4g} {unit}\t{peer_text}\t{ratio}", flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--seconds", type=int, default=60)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--figures", default="record")
    args = ap.parse_args()
    prog = Program(args.exe)
    figures = args.figures.split(",")
    try:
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
