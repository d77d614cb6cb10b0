#!/usr/bin/python3
"""Playback against its peers, in one run, alternating, median of N with the spread.

- CPU to play a WAV file: our player as a whole process (bench_play_file, exec to exit,
  rusage) against `aplay -D default` measured the same way, on the same 60 s file.
- CPU to play a MIDI file: ours (83 ms periods, two queued) against `fluidsynth -a alsa` with
  the same period and queue (`-z 3675 -c 2`) and with 10 ms periods (`-z 441`), and the
  synthesis alone, `fluidsynth -F` rendering the file to disk as fast as it can.
- MIDI timing as heard: 105 claves notes with a tempo change, captured from the null sink's
  monitor; each onset measured from the captured audio against its time in the file.

Needs a sound server whose default sink is the null sink "lingyin_null" (PULSE_SERVER).
Prints one tab-separated row per figure: figure, ours, peer, ratio.
"""
import argparse
import array
import os
import statistics
import subprocess
import tempfile
import time

RATE = 44100


def cpu_of(argv):
    """User + system CPU seconds of a whole process, from its rusage."""
    pid = os.spawnvp(os.P_NOWAIT, argv[0], argv)
    _, status, usage = os.wait4(pid, 0)
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        raise RuntimeError(f"{argv[0]} failed: status {status}")
    return usage.ru_utime + usage.ru_stime


def summary(xs):
    return statistics.median(xs), min(xs), max(xs)


def fmt(xs, unit="s", digits=3):
    m, lo, hi = summary(xs)
    return f"{m:.{digits}f} {unit} ({lo:.{digits}f}–{hi:.{digits}f})"


def alternate(commands, runs):
    """CPU seconds of each command, run in turn, `runs` times."""
    got = [[] for _ in commands]
    for _ in range(runs):
        for i, argv in enumerate(commands):
            got[i].append(cpu_of(argv))
    return got


def claves_file(path):
    """105 claves on the percussion channel a sixteenth apart, 52 at 120 bpm, then 53 at 150 bpm;
    returns the onset times in seconds that the file asks for, as mido reads them."""
    import mido
    ticks = 480
    half = ticks // 8  # half a sixteenth: the note, then the gap
    mid = mido.MidiFile(ticks_per_beat=ticks)
    track = mido.MidiTrack()
    mid.tracks.append(track)
    track.append(mido.MetaMessage("set_tempo", tempo=500000, time=0))
    for n in range(105):
        if n == 52:
            track.append(mido.MetaMessage("set_tempo", tempo=400000, time=0))
        track.append(mido.Message("note_on", channel=9, note=75, velocity=110, time=0 if n == 0 else half))
        track.append(mido.Message("note_off", channel=9, note=75, velocity=0, time=half))
    track.append(mido.MetaMessage("end_of_track", time=ticks))
    mid.save(path)
    times, now = [], 0.0
    for msg in mido.MidiFile(path):
        now += msg.time
        if msg.type == "note_on" and msg.velocity > 0:
            times.append(now)
    return times


def capture_onsets(argv, raw_path):
    """Plays with argv while parec records the monitor; the onset of every note, in seconds."""
    with open(raw_path, "wb") as out:
        rec = subprocess.Popen(["parec", "-d", "lingyin_null.monitor", "--raw", "--format=s16le",
                                "--rate=44100", "--channels=2", "--latency-msec=20"], stdout=out)
        time.sleep(0.5)
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        rec.terminate()
        rec.wait()
    samples = array.array("h")
    with open(raw_path, "rb") as f:
        samples.frombytes(f.read())
    left = samples[0::2]
    peak = max(abs(v) for v in left) or 1
    threshold = peak * 0.1
    onsets, quiet, last = [], True, -RATE
    for i, v in enumerate(left):
        loud = abs(v) > threshold
        # A new note: loud after 30 ms without sound above the threshold.
        if loud and i - last > RATE * 0.03:
            # The onset proper: back from the crossing to where the attack leaves the noise.
            j = i
            while j > 0 and abs(left[j - 1]) > peak * 0.01 and i - j < 64:
                j -= 1
            onsets.append(j / RATE)
        if loud:
            last = i
    return onsets


def timing(onsets, wanted):
    """Spread of the onsets about their times in the file: range and largest deviation, ms."""
    if len(onsets) != len(wanted):
        raise RuntimeError(f"heard {len(onsets)} onsets, the file has {len(wanted)}")
    errors = [(o - onsets[0]) - (w - wanted[0]) for o, w in zip(onsets, wanted)]
    mid = statistics.median(errors)
    dev = [e - mid for e in errors]
    return (max(dev) - min(dev)) * 1000, max(abs(d) for d in dev) * 1000


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--play", required=True, help="bench_play_file")
    ap.add_argument("--soundfont", required=True)
    ap.add_argument("--midi", required=True, help="a minute of MIDI")
    ap.add_argument("--seconds", type=int, default=60)
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="player-bench.")
    rows = []

    wav = os.path.join(work, "tone.wav")
    subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth",
                    str(args.seconds), "sine", "440", "vol", "0.3"], check=True)
    ours, aplay = alternate([[args.play, wav], ["aplay", "-q", "-D", "default", wav]], args.runs)
    rows.append((f"CPU to play {args.seconds} s of WAV, whole process", fmt(ours),
                 "aplay -D default " + fmt(aplay), f"{statistics.median(ours) / statistics.median(aplay):.2f}"))

    sf, mid = args.soundfont, args.midi
    render = os.path.join(work, "render.wav")
    ours, same, short, floor = alternate([
        [args.play, mid],
        ["fluidsynth", "-ni", "-q", "-a", "alsa", "-z", "3675", "-c", "2", sf, mid],
        ["fluidsynth", "-ni", "-q", "-a", "alsa", "-z", "441", sf, mid],
        ["fluidsynth", "-ni", "-q", "-F", render, "-r", "44100", sf, mid],
    ], args.runs)
    for name, peer in (("fluidsynth -a alsa -z 3675 -c 2 ", same), ("fluidsynth -a alsa -z 441 ", short)):
        rows.append(("CPU to play 60 s of MIDI, whole process", fmt(ours), name + fmt(peer),
                     f"{statistics.median(ours) / statistics.median(peer):.2f}"))
    rows.append(("CPU to play 60 s of MIDI, against the synthesis alone", fmt(ours),
                 "fluidsynth -F " + fmt(floor),
                 f"{statistics.median(ours) / statistics.median(floor):.2f}"))

    claves = os.path.join(work, "claves.mid")
    wanted = claves_file(claves)
    ours_t, peer_t = [], []
    for _ in range(3):
        ours_t.append(timing(capture_onsets([args.play, claves], os.path.join(work, "o.raw")), wanted))
        peer_t.append(timing(capture_onsets(["fluidsynth", "-ni", "-q", "-a", "alsa", sf, claves],
                                            os.path.join(work, "p.raw")), wanted))
    def tm(t):
        r = [x[0] for x in t]
        return f"range {min(r):.2f}–{max(r):.2f} ms, max {max(x[1] for x in t):.2f} ms"
    rows.append(("MIDI onsets as heard, 105 claves, tempo change", tm(ours_t),
                 "fluidsynth -a alsa " + tm(peer_t),
                 f"{statistics.median(x[0] for x in ours_t) / statistics.median(x[0] for x in peer_t):.2f}"))

    for r in rows:
        print("\t".join(r))


if __name__ == "__main__":
    main()
