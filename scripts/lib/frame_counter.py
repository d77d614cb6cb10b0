#!/usr/bin/python3
"""A frame-counter signal, 44.1 kHz stereo 16-bit: frame n holds n + 1, the left channel its low
16 bits, the right its high 16 bits, so that a recording of it shows every frame lost or
repeated.

  frame_counter.py make <seconds>   raw s16le frames on standard output
  frame_counter.py check <wav>      one line: frames=<n> first=<c> last=<c> missing=<n>
                                    repeated=<n> gaps=<c:n,...>; silence before and after the
                                    signal is left out, and gaps lists after which counter
                                    frames went missing and how many
"""
import array
import sys
import wave


def make(seconds):
    """A second at a time, so that a player can start before all is made."""
    total = int(seconds * 44100)
    for first in range(1, total + 1, 44100):
        out = array.array("H")
        for n in range(first, min(first + 44100, total + 1)):
            out.append(n & 0xFFFF)
            out.append(n >> 16)
        if sys.byteorder != "little":
            out.byteswap()
        sys.stdout.buffer.write(out.tobytes())


def check(path):
    with wave.open(path, "rb") as w:
        if w.getnchannels() != 2 or w.getsampwidth() != 2:
            sys.exit(f"{path}: not 16-bit stereo")
        samples = array.array("H", w.readframes(w.getnframes()))
    if sys.byteorder != "little":
        samples.byteswap()
    c = [samples[i] | samples[i + 1] << 16 for i in range(0, len(samples) - 1, 2)]
    start = next((i for i, v in enumerate(c) if v), None)
    if start is None:
        print("frames=0 first=0 last=0 missing=0 repeated=0 gaps=")
        return
    end = len(c) - next(i for i, v in enumerate(reversed(c)) if v)
    c = c[start:end]
    missing = repeated = 0
    gaps = []
    for a, b in zip(c, c[1:]):
        if b > a + 1:
            missing += b - a - 1
            gaps.append(f"{a}:{b - a - 1}")
        elif b <= a:
            repeated += 1
    print(f"frames={len(c)} first={c[0]} last={c[-1]} missing={missing} repeated={repeated} "
          f"gaps={','.join(gaps)}")


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(float(sys.argv[2]))
    else:
        check(sys.argv[2])
