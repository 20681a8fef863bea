#!/usr/bin/env python3
"""sweep_area.py AREA COUNT MKARCHIVE_DIR: the file area bench/sweep checks.

COUNT small archives (a few KB, three to six members each, text and binary,
different content in each) in folders of a hundred, the five formats in
turn: ZIP with zip, ARJ with arj, ARC with arc (the Debian tools), LZH (header
levels 0 to 2) and ZOO with the project's test builder mkarchive.py, as no
Debian tool writes them. Every fiftieth archive is a copy of an earlier
one (same content, same SHA-256); a few hold the test marker the scanner
finds, a few a member dated before OLDEST; six other files (text, picture,
program, batch file, unknown type, an old one) lie beside them. Dates are
fixed for each seed, so every run of the bench checks the same area.
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

FORMATS = ["ZIP", "ARJ", "LZH", "ZOO", "ARC"]
NAMES = ["README.TXT", "FILE_ID.DIZ", "GAME.EXE", "LEVELS.DAT", "ORDER.FRM", "TITLE.GIF", "SETUP.CFG"]
WORDS = ("the files area holds shareware games utilities and text for every caller who "
         "uploads registers or downloads nodes modem baud sysop message base door").split()
MARKER = b"VELMOR-TEST-MARKER-NOT-A-VIRUS"


def epoch(year, month, day):
    return time.mktime((year, month, day, 12, 0, 0, 0, 0, -1))


def member_data(rng, name, index):
    if name.endswith((".TXT", ".DIZ", ".FRM", ".CFG")):
        lines = [f"{name} of archive {index}, line {n}: " + " ".join(rng.choice(WORDS) for _ in range(8))
                 for n in range(rng.randint(5, 25))]
        return ("\r\n".join(lines) + "\r\n").encode()
    return rng.randbytes(rng.randint(400, 2500))


def make_archive(fmt, path, entries, index, stage, mk):
    if fmt in ("LZH", "ZOO"):
        with open(path, "wb") as out:
            if fmt == "LZH":
                mk.write_lzh(out, entries, index % 3)
            else:
                mk.write_zoo(out, entries)
        return
    for name, data, mtime in entries:
        with open(os.path.join(stage, name), "wb") as f:
            f.write(data)
        os.utime(os.path.join(stage, name), (mtime, mtime))
    names = [name for name, _, _ in entries]
    command = {"ZIP": ["zip", "-q", "-X", path], "ARJ": ["arj", "a", "-y", path], "ARC": ["arc", "a", path]}[fmt]
    subprocess.run(command + names, cwd=stage, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for name in names:
        os.unlink(os.path.join(stage, name))


def main(argv):
    area, count, mkdir_ = argv[0], int(argv[1]), argv[2]
    sys.path.insert(0, mkdir_)
    import mkarchive as mk  # noqa: E402 (found through the argument)

    stage = tempfile.mkdtemp(dir=os.path.dirname(os.path.abspath(area)))
    made = {}
    for i in range(1, count + 1):
        rng = random.Random(i)
        fmt = FORMATS[i % 5]
        folder = os.path.join(area, f"a{(i - 1) // 100:02d}")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, f"F{i:04d}.{fmt}")
        if i % 50 == 0 and i - 5 in made:
            shutil.copyfile(made[i - 5], path)
        else:
            names = rng.sample(NAMES, rng.randint(3, 6))
            entries = []
            for n, name in enumerate(names):
                data = member_data(rng, name, i)
                if n == 0 and i % 250 == 17:
                    data += MARKER
                when = epoch(rng.randint(1993, 1999), rng.randint(1, 12), rng.randint(1, 28))
                if n == 1 and i % 200 == 33:
                    when = epoch(1990, 5, 5)
                entries.append((name, data, when))
            make_archive(fmt, path, entries, i, stage, mk)
        made[i] = path
        when = epoch(rng.randint(2000, 2005), rng.randint(1, 12), rng.randint(1, 28))
        os.chmod(path, 0o644)
        os.utime(path, (when, when))
    os.rmdir(stage)

    rng = random.Random(0)
    others = {
        "README.TXT": member_data(rng, "README.TXT", 0),
        "TITLE.GIF": b"GIF89a" + rng.randbytes(3000),
        "SETUP.EXE": b"MZ" + rng.randbytes(5000),
        "RUN.BAT": b"@echo off\r\nsetup\r\n",
        "NOTES.XYZ": rng.randbytes(800),
        "OLDLIST.TXT": b"files of 1990\r\n",
    }
    for name, data in others.items():
        path = os.path.join(area, name)
        with open(path, "wb") as f:
            f.write(data)
        when = epoch(1990, 5, 5) if name == "OLDLIST.TXT" else epoch(2001, 6, 7)
        os.utime(path, (when, when))


if __name__ == "__main__":
    main(sys.argv[1:])
