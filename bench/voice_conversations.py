#!/usr/bin/python3
"""Makes conversations of real voices for the diarizer's speaker-count bench.

voice_conversations.py VOICES HALF OUT: reads the voices of one half of VOICES
(bench/voices.tsv) and writes into OUT, for every shape of conversation, NAME.wav
(16 kHz mono) and NAME.turns (the true turns, "speaker start end" a line), and
OUT/manifest.tsv ("name kind speakers" a line, after a "# voices N" line).

Shapes: one voice alone for one to three minutes at an even level and with level
changes; two voices each speaking once; quick turns of about 2 s; a long talker
answered in four short replies; three and four voices taking turns; two voices
under music and under noise at 15 dB. Everything is drawn from the voices'
files in a fixed order, so the same packages give the same conversations.
A voice's files are globs ("**" descends folders); a game's sounds inside a zip
archive are named ARCHIVE:MEMBER-GLOB and read from it without unpacking.
"""
import fnmatch
import glob
import os
import random
import re
import subprocess
import sys
import wave
import zipfile

import numpy as np

RATE = 16000
MUSIC = "/usr/share/asterisk/moh/macroform-the_simplicity.wav"


# A file inside a game's zip archive: "ARCHIVE:MEMBER".
ARCHIVED = re.compile(r"^(.+\.(?:zip|pk3|wz)):(.+)$")


def load(path):
    args = ["sox", "-R", path, "-t", "raw", "-r", str(RATE), "-c", "1", "-e", "float", "-b", "32", "-"]
    data = None
    archived = ARCHIVED.match(path)
    if archived:
        with zipfile.ZipFile(archived.group(1)) as z:
            data = z.read(archived.group(2))
        args[2:3] = ["-t", os.path.splitext(path)[1][1:].lower(), "-"]
    elif path.endswith(".raw"):
        args[2:3] = ["-t", "raw", "-r", str(RATE), "-e", "signed", "-b", "16", "-c", "1", path]
    out = subprocess.run(args, input=data, capture_output=True, check=True).stdout
    return np.frombuffer(out, dtype=np.float32).copy()


def matching(patterns):
    """The files of a voice: space-separated globs ("**" descends), each a path or "ARCHIVE:MEMBER-GLOB"."""
    files = []
    for pattern in patterns.split():
        archived = ARCHIVED.match(pattern)
        if not archived:
            files += glob.glob(pattern, recursive=True)
            continue
        for archive in glob.glob(archived.group(1)):
            with zipfile.ZipFile(archive) as z:
                files += ["%s:%s" % (archive, m) for m in z.namelist() if fnmatch.fnmatchcase(m, archived.group(2))]
    return sorted(set(files))


def trimmed(x):
    """The clip without its leading and trailing silence (40 dB under its loudest 10 ms)."""
    n = len(x) // 160
    if n == 0:
        return x[:0]
    power = (x[: n * 160].reshape(n, 160) ** 2).mean(axis=1) + 1e-12
    loud = np.nonzero(power > power.max() * 1e-4)[0]
    return x[loud[0] * 160 : (loud[-1] + 1) * 160]


def levelled(x, db=0.0):
    """Speech at -20 dBFS over its loud frames, then `db` louder."""
    n = len(x) // 160
    power = (x[: n * 160].reshape(n, 160) ** 2).mean(axis=1)
    loud = power[power > power.max() * 1e-2]
    rms = np.sqrt(loud.mean()) if len(loud) else 1.0
    return x * (10 ** ((-20 + db) / 20) / max(rms, 1e-6))


class Voice:
    def __init__(self, person, sex, files):
        self.person, self.sex = person, sex
        self.files = files
        random.Random(person).shuffle(self.files)
        self.next = 0
        self.cache = {}

    def clip(self, index):
        path = self.files[index % len(self.files)]
        if path not in self.cache:
            self.cache[path] = trimmed(load(path))
        return self.cache[path]

    def take(self, seconds, pause=0.3):
        """The next `seconds` of speech, whole clips joined by short pauses; wraps around."""
        parts, total = [], 0.0
        while total < seconds:
            c = self.clip(self.next)
            self.next += 1
            if len(c) < RATE * 0.2:
                continue
            if parts:
                parts.append(np.zeros(int(pause * RATE), np.float32))
            parts.append(c)
            total += len(c) / RATE
        return np.concatenate(parts)

    def piece(self, seconds):
        """About `seconds` of speech: clips joined until long enough, cut at that length."""
        x = self.take(seconds, 0.15)
        return x[: int(seconds * RATE)] if len(x) > seconds * RATE * 1.3 else x

    def amount(self, enough):
        """Seconds of speech in the files, counted up to `enough`."""
        total = 0.0
        for i in range(len(self.files)):
            total += len(self.clip(i)) / RATE
            if total >= enough:
                break
        return total


class Conversation:
    def __init__(self):
        self.audio = [np.zeros(int(0.6 * RATE), np.float32)]
        self.turns = []
        self.at = 0.6
        self.speakers = {}

    def say(self, who, x, db=0.0, pause=0.8):
        label = self.speakers.setdefault(who.person, len(self.speakers))
        x = levelled(x, db)
        self.turns.append((label, self.at, self.at + len(x) / RATE))
        self.audio += [x, np.zeros(int(pause * RATE), np.float32)]
        self.at += len(x) / RATE + pause

    def write(self, folder, name, bed=None, snr=None):
        x = np.concatenate(self.audio + [np.zeros(int(0.6 * RATE), np.float32)])
        rng = np.random.default_rng(len(x))
        if bed is not None:
            reps = int(np.ceil(len(x) / len(bed)))
            b = np.tile(bed, reps)[: len(x)]
            x = x + b * (10 ** (-20 / 20 - snr / 20) / np.sqrt((b**2).mean() + 1e-12))
        else:
            x = x + rng.normal(0, 10 ** ((-20 - (snr if snr is not None else 45)) / 20), len(x))
        x = np.clip(x, -1, 1)
        with wave.open(os.path.join(folder, name + ".wav"), "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes((x * 32767).astype("<i2").tobytes())
        with open(os.path.join(folder, name + ".turns"), "w") as f:
            for t in self.turns:
                f.write("%d %.3f %.3f\n" % t)
        return len(self.speakers)


def main():
    voices_file, half, out = sys.argv[1:4]
    os.makedirs(out, exist_ok=True)
    voices = []
    for line in open(voices_file):
        if line.startswith("#") or not line.strip():
            continue
        person, sex, _lang, _channel, h, _package, pattern = line.rstrip("\n").split("\t")[:7]
        if h == half:
            files = matching(pattern)
            if not files:
                sys.exit("no files for %s: %s (install the packages in scripts/packages/bench.txt)" % (person, pattern))
            voices.append(Voice(person, sex, files))
    manifest = [("# voices %d" % len(voices))]

    def add(name, kind, c, **mix):
        manifest.append("%s\t%s\t%d" % (name, kind, c.write(out, name, **mix)))

    # One voice alone: up to three minutes at an even level, and with level changes where there is enough.
    for v in voices:
        seconds = min(170.0, 0.9 * v.amount(190.0))
        for levels in (False, True):
            if levels and seconds < 90:
                continue
            c, said = Conversation(), 0.0
            while said < seconds:
                x = v.take(random.Random(said).uniform(3, 9))
                db = (0, -10, 4, -6)[int(said // 20) % 4] if levels else 0
                c.say(v, x, db, pause=random.Random(said + 1).uniform(0.3, 1.0))
                said += len(x) / RATE
            add("alone_%s%s" % (v.person, "_levels" if levels else ""), "alone", c)

    rng = random.Random(half)
    women = [v for v in voices if v.sex == "f"]
    men = [v for v in voices if v.sex == "m"]

    def may_meet(*vs):
        names = {v.person for v in vs}
        return len(names) == len(vs) and not {"klettres-ru", "klettres-uk"} <= names

    def pairs(count):
        out_pairs = []
        pools = [(men, women), (women, men), (women, women), (men, men)]
        i = 0
        while len(out_pairs) < count:
            a_pool, b_pool = pools[i % len(pools)]
            i += 1
            a, b = rng.choice(a_pool), rng.choice(b_pool)
            if may_meet(a, b):
                out_pairs.append((a, b))
        return out_pairs

    for a, b in pairs(6):  # each speaks once
        c = Conversation()
        c.say(a, a.take(rng.uniform(15, 30)), pause=0.6)
        c.say(b, b.take(rng.uniform(15, 30)))
        add("once_%s_%s" % (a.person, b.person), "once", c)
    for a, b in pairs(6):  # twelve quick turns of about 2 s
        c = Conversation()
        for _ in range(6):
            c.say(a, a.piece(2.0), pause=0.5)
            c.say(b, b.piece(2.0), pause=0.5)
        add("quick_%s_%s" % (a.person, b.person), "quick", c)
    for a, b in pairs(6):  # about 55 s of one voice answered in four replies of about 1.5 s
        c = Conversation()
        for k in range(8):
            c.say(a, a.take(rng.uniform(5, 8.5)), pause=0.5)
            if k % 2 == 1:
                c.say(b, b.piece(1.5), pause=0.5)
        add("answered_%s_%s" % (a.person, b.person), "answered", c)
    for n, count in ((3, 4), (4, 3)):  # three and four voices taking turns
        made = 0
        while made < count:
            group = rng.sample(voices, n)
            if not may_meet(*group) or len({v.sex for v in group}) < 2:
                continue
            c = Conversation()
            for k in range(3 * n):
                v = group[k % n] if k < 2 * n else rng.choice(group)
                c.say(v, v.take(rng.uniform(3, 8)))
            add("%s_voices_%s" % (("three", "four")[n - 3], "_".join(v.person for v in group)), "group", c)
            made += 1
    bed = trimmed(load(MUSIC)) if os.path.exists(MUSIC) else None
    for under in ("music", "noise"):
        for a, b in pairs(3):
            c = Conversation()
            for _ in range(4):
                c.say(a, a.take(rng.uniform(3, 7)))
                c.say(b, b.take(rng.uniform(3, 7)))
            name = "%s_%s_%s" % (under, a.person, b.person)
            if under == "music":
                add(name, "music", c, bed=bed, snr=15)
            else:
                add(name, "noise", c, snr=15)
    with open(os.path.join(out, "manifest.tsv"), "w") as f:
        f.write("\n".join(manifest) + "\n")


if __name__ == "__main__":
    main()
