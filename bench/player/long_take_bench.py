#!/usr/bin/python3
"""Play back of long takes against aplay: memory and the wait for the first sound.

For a take of 1 h and of 3 h in the program's format (44.1 kHz stereo 16-bit, a tone from its
first sample), each player is started as a whole process while parec records the null sink's
monitor: the first sound is the first sample above the noise, counted from the exec; memory is
the process's peak resident set (VmHWM) while it plays, less the same process's peak for a take
of one second (what it needs idle). Each process is stopped after a few seconds of sound.
Ours: bench_play_file, as the play-back button plays (a long take by name, read as it plays)
and with --whole (read whole into a byte set first, as the button did before).

Needs a sound server whose default sink is the null sink "lingyin_null" (PULSE_SERVER).
Prints one tab-separated row per figure: figure, ours, peer, ratio.
"""
import argparse
import array
import math
import os
import signal
import statistics
import struct
import subprocess
import tempfile
import threading
import time

RATE = 44100
BLOCK = RATE * 4  # a second of frames


def write_take(path, seconds):
    """A WAV file of a 440 Hz tone, written a second at a time."""
    tone = array.array("h")
    for i in range(RATE):
        v = int(9000 * math.sin(2 * math.pi * 440 * i / RATE))
        tone.extend((v, v))
    data = seconds * BLOCK
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + data) + b"WAVEfmt " +
                struct.pack("<IHHIIHH", 16, 1, 2, RATE, RATE * 4, 4, 16) + b"data" + struct.pack("<I", data))
        second = tone.tobytes()
        for _ in range(seconds):
            f.write(second)


def peak_rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def first_sound(argv, hold=2.0):
    """Seconds from the exec to the first sound at the monitor, and the peak RSS in KiB."""
    rec = subprocess.Popen(["parec", "-d", "lingyin_null.monitor", "--raw", "--format=s16le",
                            "--rate=44100", "--channels=2", "--latency-msec=5"],
                           stdout=subprocess.PIPE)
    heard = []

    def listen():
        while True:
            chunk = rec.stdout.read(256)
            if not chunk:
                return
            s = array.array("h")
            s.frombytes(chunk[: len(chunk) // 2 * 2])
            if any(abs(v) > 3000 for v in s):
                heard.append(time.monotonic())
                return

    time.sleep(0.5)
    reader = threading.Thread(target=listen, daemon=True)
    reader.start()
    start = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    reader.join(timeout=30)
    deadline = time.monotonic() + hold
    peak = 0
    while time.monotonic() < deadline and proc.poll() is None:
        peak = max(peak, peak_rss_kib(proc.pid))
        time.sleep(0.05)
    peak = max(peak, peak_rss_kib(proc.pid))
    proc.send_signal(signal.SIGKILL)
    proc.wait()
    rec.terminate()
    rec.wait()
    if not heard:
        raise RuntimeError(f"{argv[0]} made no sound")
    return heard[0] - start, peak


def fmt(xs, unit, digits):
    m = statistics.median(xs)
    return f"{m:.{digits}f} {unit} ({min(xs):.{digits}f}–{max(xs):.{digits}f})"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--play", required=True, help="bench_play_file")
    ap.add_argument("--hours", type=float, nargs="+", default=[1, 3])
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--folder", default=None, help="where the takes are written (needs 2.6 GB)")
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="long-take-bench.", dir=args.folder)
    rows = []
    try:
        short = os.path.join(work, "second.wav")
        write_take(short, 1)
        players = {
            "ours": lambda f: [args.play, f],
            "ours --whole": lambda f: [args.play, f, "--whole"],
            "aplay": lambda f: ["aplay", "-q", "-D", "default", f],
        }
        idle = {name: statistics.median(first_sound(argv(short), 0.3)[1] for _ in range(args.runs))
                for name, argv in players.items()}
        for hours in args.hours:
            take = os.path.join(work, f"take-{hours:g}h.wav")
            write_take(take, int(hours * 3600))
            got = {name: [] for name in players}
            for _ in range(args.runs):
                for name, argv in players.items():
                    got[name].append(first_sound(argv(take)))
            size = os.path.getsize(take) / 1e6
            peer_ms = [t * 1000 for t, _ in got["aplay"]]
            peer_mb = [(m - idle["aplay"]) / 1024 for _, m in got["aplay"]]
            peer_peak = [m / 1024 for _, m in got["aplay"]]
            for name in ("ours", "ours --whole"):
                ms = [t * 1000 for t, _ in got[name]]
                mb = [(m - idle[name]) / 1024 for _, m in got[name]]
                peak = [m / 1024 for _, m in got[name]]
                rows.append((f"first sound, {hours:g} h take ({size:.0f} MB), {name}", fmt(ms, "ms", 0),
                             "aplay " + fmt(peer_ms, "ms", 0),
                             f"{statistics.median(ms) / statistics.median(peer_ms):.2f}"))
                # Above idle is near zero for both streaming players, so the ratio is of the peaks.
                rows.append((f"memory above idle, {hours:g} h take, {name} (peak RSS)",
                             fmt(mb, "MB", 1) + f" (peak {statistics.median(peak):.1f} MB)",
                             "aplay " + fmt(peer_mb, "MB", 1) + f" (peak {statistics.median(peer_peak):.1f} MB)",
                             f"{statistics.median(peak) / statistics.median(peer_peak):.2f}"))
            os.remove(take)
    finally:
        for name in os.listdir(work):
            os.remove(os.path.join(work, name))
        os.rmdir(work)
    for r in rows:
        print("\t".join(r))


if __name__ == "__main__":
    main()
