#!/usr/bin/python3
"""Half an hour (or MINUTES) of real voices taking turns, for the diarizer's bench.

long_conversation.py VOICES MINUTES OUT [SEED]: the first VOICES (1 to 3) of the Fish
Fillets actors (the Dutch small fish, a woman; the Dutch big fish, a man; the
Czech small fish, a woman; fillets-ng-data-nl and -cs) say their lines in a
order drawn by SEED (default 3), one line a turn, 0.5 to 1.5 s apart, until MINUTES are filled.
Writes OUT.wav (16 kHz mono) and OUT.turns ("speaker start end" a line). The
bench's other conversations last up to three minutes; a count that holds there
can still fail where each voice says much more.
"""
import glob
import os
import random
import subprocess
import sys
import tempfile

ACTORS = ["/usr/share/games/fillets-ng/sound/*/nl/*-m-*.ogg",
          "/usr/share/games/fillets-ng/sound/*/nl/*-v-*.ogg",
          "/usr/share/games/fillets-ng/sound/*/cs/*-m-*.ogg"]


def main():
    if len(sys.argv) not in (4, 5) or not 1 <= int(sys.argv[1]) <= len(ACTORS):
        sys.exit("usage: long_conversation.py VOICES(1-3) MINUTES OUT [SEED]")
    count, seconds, out = int(sys.argv[1]), 60 * float(sys.argv[2]), sys.argv[3]
    rng = random.Random(int(sys.argv[4]) if len(sys.argv) == 5 else 3)
    lines = []
    for pattern in ACTORS:  # every actor's order drawn, so that a seed gives one order whatever VOICES
        files = sorted(glob.glob(pattern))
        if not files:
            sys.exit("no lines match %s (install fillets-ng-data-nl and fillets-ng-data-cs)" % pattern)
        rng.shuffle(files)
        lines.append(files)
    taken = [0] * count
    parts, turns, at = [], [], 0.0
    with tempfile.TemporaryDirectory() as scratch:
        while at < seconds:
            who = rng.randrange(count)
            source = lines[who][taken[who] % len(lines[who])]
            taken[who] += 1
            line = os.path.join(scratch, "%05d.wav" % len(parts))
            subprocess.run(["sox", "-R", source, "-r", "16000", "-c", "1", "-b", "16", line, "silence", "1", "0.02", "-45d",
                            "reverse", "silence", "1", "0.02", "-45d", "reverse", "gain", "-n", "-3"], check=True)
            length = float(subprocess.run(["soxi", "-D", line], capture_output=True, text=True, check=True).stdout)
            if length < 0.3:
                continue
            pause = os.path.join(scratch, "p%05d.wav" % len(parts))
            gap = 0.5 + rng.random()
            subprocess.run(["sox", "-R", "-n", "-r", "16000", "-c", "1", "-b", "16", pause, "trim", "0", "%.2f" % gap],
                           check=True)
            turns.append("%d %.3f %.3f" % (who, at, at + length))
            parts += [line, pause]
            at += length + gap
        subprocess.run(["sox", "-R"] + parts + [out + ".wav"], check=True)
    with open(out + ".turns", "w") as f:
        f.write("\n".join(turns) + "\n")


if __name__ == "__main__":
    main()
