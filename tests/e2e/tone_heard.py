#!/usr/bin/python3
"""How long a tone is heard in a recording, and at what frequency: the 10 ms windows of the first
channel whose RMS exceeds a threshold, and the zero crossings within them.
Usage: tone_heard.py <file: raw s16le stereo 44100 Hz, or WAV> [threshold, default 0.1]"""
import math
import struct
import sys
import wave

RATE = 44100
WINDOW = RATE // 100


def samples(path):
    if path.endswith(".raw"):
        data = open(path, "rb").read()
        channels = 2
    else:
        with wave.open(path) as w:
            channels = w.getnchannels()
            data = w.readframes(w.getnframes())
    count = len(data) // 2
    return struct.unpack("<%dh" % count, data[: count * 2])[::channels]


def main():
    threshold = float(sys.argv[2]) if len(sys.argv) > 2 else 0.1
    s = samples(sys.argv[1])
    loud = 0
    crossings = 0
    for start in range(0, len(s) - WINDOW + 1, WINDOW):
        w = s[start : start + WINDOW]
        if math.sqrt(sum(x * x for x in w) / WINDOW) / 32768 <= threshold:
            continue
        loud += 1
        # Each window counts the crossings into its own samples, the first one included.
        crossings += sum(1 for i in range(max(start, 1), start + WINDOW)
                         if (s[i - 1] < 0) != (s[i] < 0))
    seconds = loud * WINDOW / RATE
    frequency = crossings / 2 / seconds if seconds else 0
    print(f"{seconds:.2f} {frequency:.0f}")


if __name__ == "__main__":
    main()
