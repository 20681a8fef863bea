"""Runs the archive corpus (tests/fixtures/corpus) through the unpack adapters
the way VELMOR runs them: the upload at UP/NAME.EXT, the working directory the
test directory, `ADAPTER -q UPLOAD`, exit status 0 = accepted.

  corpus.py corpus   CORPUS ADAPTERS SANDBOX FORMAT
      every archive of FORMAT against its index entry (V accepted with exactly
      the files of expected.tsv, X and N refused; a V whose note says refusing
      is acceptable may be refused, but if accepted its files must be exact).
  corpus.py variants CORPUS ADAPTERS SANDBOX cut|flip|rename
      damaged copies of a fixed sample of V archives, every one to be refused.
  corpus.py zipcases CORPUS ADAPTERS SANDBOX -
      ZIPs of other zippers made on the spot (data descriptors, LZMA, PPMd,
      UTF-8 and backslash names, differing local and central names) that a
      Debian tool unpacks exactly, and one whose member inflates past its
      declared size, to be refused. Then uploads as transfers and other
      zippers deliver them: each format padded with 0x1A or 0x00 to a block
      of 128 or 1024 bytes, a Zip64 end record of placeholders, data in
      front of the first member, links beside ordinary members.

Prints one line per failure and a summary per format; exits 1 on any failure.
"""
import hashlib
import os
import random
import shutil
import struct
import subprocess
import sys
import threading
from concurrent.futures import ThreadPoolExecutor

ADAPTER = {"zip": "velmor-unzip", "arj": "velmor-unarj", "lzh": "velmor-unlzh", "zoo": "velmor-unzoo",
           "arc": "velmor-unarc"}
FORMATS = ["zip", "arj", "lzh", "zoo", "arc"]
SEED = 16
WORKERS = 2  # adapters run two at a time: the machines have two cores
# Every upload's own date: a member whose archive stores no date must get it.
UPLOAD_TIME = 981173106  # 2001-02-03 04:05:06 UTC


# The names the unpack helper gives the files it adds for the scan.
LAYER_PREFIX = "~velmor-layer."

def read_index(corpus):
    entries = []
    with open(os.path.join(corpus, "index.tsv"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            path, fmt, expect, source, note = (line.rstrip("\n").split("\t") + [""] * 5)[:5]
            entries.append({"path": path, "format": fmt, "expect": expect, "source": source, "note": note})
    return entries


def read_expected(corpus):
    expected = {}
    with open(os.path.join(corpus, "expected.tsv"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            path, name, size, mtime, sha1 = line.rstrip("\n").split("\t")
            expected.setdefault(path, []).append((name, int(size), UPLOAD_TIME if mtime == "A" else int(mtime), sha1))
    return expected


def unpack(adapters, sandbox, fmt, data, name):
    """Runs FMT's adapter on DATA uploaded as NAME; returns (status, last message, landed entries).
    Each thread has its own upload area and test directory in SANDBOX."""
    worker = f"w{threading.get_ident()}"
    up = os.path.join(sandbox, worker, "up")
    test = os.path.join(sandbox, worker, "test")
    for d in (up, test):
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
    upload = os.path.join(up, name)
    with open(upload, "wb") as f:
        f.write(data)
    os.utime(upload, (UPLOAD_TIME, UPLOAD_TIME))
    try:
        r = subprocess.run(["timeout", "120", os.path.join(adapters, ADAPTER[fmt]), "-q", upload], cwd=test,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        status, err = r.returncode, r.stderr.decode("utf-8", "replace").strip().splitlines()
    except OSError as e:
        status, err = 127, [str(e)]
    landed = []
    for entry in sorted(os.listdir(test)):
        # The upload whole and what its members' layers held, for the scan:
        # no members of the archive.
        if entry.startswith(LAYER_PREFIX):
            continue
        p = os.path.join(test, entry)
        if os.path.islink(p) or not os.path.isfile(p):
            landed.append((escaped(entry), None, None, None))
            continue
        with open(p, "rb") as f:
            digest = hashlib.sha1(f.read()).hexdigest()
        st = os.lstat(p)
        landed.append((escaped(entry), st.st_size, int(st.st_mtime), digest))
    return status, (err[-1] if err else ""), landed


def escaped(name):
    """A name as expected.tsv writes it: control bytes and backslashes as \\xNN."""
    return "".join("\\x%02x" % ord(c) if ord(c) < 32 or ord(c) == 127 or c == "\\" else c for c in name)


def fmt_time(t):
    import time
    return time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(t))


def compare(rows, landed):
    """What differs between the files a correct unpack leaves and what landed; empty if nothing."""
    problems = [f"left a non-regular entry {n!r}" for n, s, m, h in landed if s is None]
    files = [x for x in landed if x[1] is not None]
    if rows and rows[0][0] == "*":  # a large archive: count, total bytes, hash of its sorted lines
        _, count, total, digest = rows[0]
        got = hashlib.sha1("".join(f"{n}\t{s}\t{h}\t{m}\n" for n, s, m, h in sorted(files)).encode()).hexdigest()
        size = sum(x[1] for x in files)
        if len(files) != count or size != total or got != digest:
            problems.append(f"{len(files)} files, {size} bytes landed; expected {count} files, {total} bytes"
                            + ("" if len(files) != count or size != total else " (names, contents or dates differ)"))
        return problems
    # Every member's file must land: one that never lands is never checked. Two
    # members of the same name may both land, the later under a name of its own.
    want = [r for r in rows if r[0] != "-"]
    count = {}
    for r in want:
        count[r[0]] = count.get(r[0], 0) + 1
    left = list(want)
    strays = []
    for name, size, mtime, sha1 in files:
        same = [r for r in left if r[0] == name and r[1] == size and r[3] == sha1]
        if not same:
            strays.append((name, size, mtime, sha1))
            continue
        hit = next((r for r in same if r[2] == mtime), same[0])
        left.remove(hit)
        if hit[2] != mtime:
            problems.append(f"{name!r}: dated {fmt_time(mtime)}, expected {fmt_time(hit[2])}")
    for name, size, mtime, sha1 in strays:
        renamed = [r for r in left if count[r[0]] > 1 and r[1] == size and r[3] == sha1]
        if renamed:
            left.remove(renamed[0])
            continue
        named = [r for r in want if r[0] == name]
        if named:
            problems.append(f"{name!r}: {size} bytes, content differs from the {named[0][1]} expected bytes")
            if named[0] in left:
                left.remove(named[0])
        else:
            problems.append(f"unexpected file {name!r} ({size} bytes)")
    for name, size, mtime, sha1 in left:
        problems.append(f"missing {name!r} ({size} bytes)" + (" (a second member of that name)" if count[name] > 1
                                                             else ""))
    return problems


def upload_name(path, fmt):
    base = os.path.basename(path)
    return base.rsplit(".", 1)[0] + "." + fmt.upper()


def run_corpus(corpus, adapters, sandbox, fmt):
    entries = [e for e in read_index(corpus) if e["format"] == fmt]
    expected = read_expected(corpus)
    failures = []
    tally = {"V": [0, 0], "X": [0, 0], "N": [0, 0], "V?": [0, 0]}

    def one(e):
        with open(os.path.join(corpus, e["path"]), "rb") as f:
            data = f.read()
        return unpack(adapters, sandbox, fmt, data, upload_name(e["path"], fmt))

    with ThreadPoolExecutor(WORKERS) as pool:
        results = list(pool.map(one, entries))
    for e, (status, msg, landed) in zip(entries, results):
        optional = e["expect"] == "V" and "rejection acceptable" in e["note"]
        kind = "V?" if optional else e["expect"]
        tally[kind][1] += 1
        what = f"status {status}" + (f" ({msg})" if msg and status != 0 else "")
        if e["expect"] in ("X", "N"):
            if status == 0:
                failures.append(f"{e['path']}: expected {e['expect']} (refused), but accepted with "
                                f"{len(landed)} files [{e['note']}]")
            else:
                tally[kind][0] += 1
            continue
        if status != 0:
            if optional:
                tally[kind][0] += 1
            else:
                failures.append(f"{e['path']}: expected V (accepted), but refused: {what}")
            continue
        problems = compare(expected.get(e["path"], []), landed) if e["path"] in expected else \
            ["no expected files recorded for it"]
        if problems:
            failures.append(f"{e['path']}: expected V, accepted but not exact: " + "; ".join(problems[:6])
                            + (f"; ... {len(problems) - 6} more" if len(problems) > 6 else ""))
        else:
            tally[kind][0] += 1
    for line in failures:
        print(f"  FAIL {line}")
    print(f"  {fmt}: V accepted exactly {tally['V'][0]}/{tally['V'][1]}, "
          f"V (refusal acceptable) accepted exactly or refused {tally['V?'][0]}/{tally['V?'][1]}, "
          f"X refused {tally['X'][0]}/{tally['X'][1]}, N refused {tally['N'][0]}/{tally['N'][1]}")
    return not failures


# Member layouts, for cuts and flips at meaningful places. Each returns a list
# of members (header offset, data offset, data length) and the end marker
# (offset, length), or None where the archive is not laid out as expected.

def layout_zip(b):
    eocd = b.rfind(b"PK\x05\x06")
    if eocd < 0:
        return None
    count, cd_size, cd_off = struct.unpack_from("<HII", b, eocd + 10)
    members, p = [], cd_off
    for _ in range(count):
        if b[p:p + 4] != b"PK\x01\x02":
            return None
        csize = struct.unpack_from("<I", b, p + 20)[0]
        n, e, c = struct.unpack_from("<HHH", b, p + 28)
        local = struct.unpack_from("<I", b, p + 42)[0]
        ln, le = struct.unpack_from("<HH", b, local + 26)
        method = struct.unpack_from("<H", b, local + 8)[0]
        members.append((local, local + 30 + ln + le, csize, method == 0))
        p += 46 + n + e + c
    # The central directory and the end record are the end marker.
    return members, (cd_off, len(b) - cd_off)


def layout_arj(b):
    p = 0
    while True:
        p = b.find(b"\x60\xea", p)
        if p < 0 or p + 4 > len(b):
            return None
        size = struct.unpack_from("<H", b, p + 2)[0]
        if 0 < size <= 2600 and p + 8 + size <= len(b):
            import zlib
            if zlib.crc32(b[p + 4:p + 4 + size]) == struct.unpack_from("<I", b, p + 4 + size)[0]:
                break
        p += 1

    def skip_header(p):
        size = struct.unpack_from("<H", b, p + 2)[0]
        q = p + 4 + size + 4
        while True:
            ext = struct.unpack_from("<H", b, q)[0]
            q += 2
            if ext == 0:
                return q, size
            q += ext + 4

    p, _ = skip_header(p)  # the main header
    members = []
    while True:
        if b[p:p + 2] != b"\x60\xea":
            return None
        size = struct.unpack_from("<H", b, p + 2)[0]
        if size == 0:
            return members, (p, 4)
        start = p
        data, _ = skip_header(p)
        csize = struct.unpack_from("<I", b, p + 4 + 12)[0]
        members.append((start, data, csize, b[p + 9] == 0))
        p = data + csize


def layout_lzh(b):
    members, p = [], 0
    while p < len(b):
        if b[p] == 0:
            return members, (p, 1)
        if p + 22 > len(b) or b[p + 2:p + 3] != b"-" or b[p + 6:p + 7] != b"-":
            return None
        packed = struct.unpack_from("<I", b, p + 7)[0]
        level = b[p + 20]
        if level in (0, 1):
            head = b[p] + 2
            data = head
            if level == 1:  # extended headers count in the packed size
                q, ext = p + head, struct.unpack_from("<H", b, p + head - 2)[0]
                while ext:
                    q += ext
                    packed -= ext
                    ext = struct.unpack_from("<H", b, q - 2)[0]
                data = q - p
            total = data + packed
        elif level == 2:
            data = struct.unpack_from("<H", b, p)[0]
            total = data + packed
        elif level == 3:
            data = struct.unpack_from("<I", b, p + 24)[0]
            total = data + packed
        else:
            return None
        members.append((p, p + data, packed, b[p + 2:p + 7] in (b"-lh0-", b"-lz4-", b"-pm0-")))
        p += total
    return None  # no end marker


def layout_zoo(b):
    if len(b) < 34 or struct.unpack_from("<I", b, 20)[0] != 0xFDC4A7DC:
        return None
    p = struct.unpack_from("<I", b, 24)[0]
    members = []
    while True:
        if struct.unpack_from("<I", b, p)[0] != 0xFDC4A7DC:
            return None
        nxt, off = struct.unpack_from("<II", b, p + 6)
        if nxt == 0:  # the closing entry: its tag and empty link say "no more members"
            return members, (p, 10)
        size = struct.unpack_from("<I", b, p + 24)[0]
        deleted = b[p + 30]
        if not deleted:
            members.append((p, off, size, b[p + 5] == 0))
        p = nxt


def layout_arc(b):
    members, p = [], 0
    while p + 2 <= len(b):
        if b[p] != 0x1A:
            return None
        method = b[p + 1]
        if method == 0:
            return members, (p, 2)
        head = 25 if method == 1 else 29
        size = struct.unpack_from("<I", b, p + 15)[0]
        members.append((p, p + head, size, method in (1, 2)))
        p += head + size
    return None


LAYOUT = {"zip": layout_zip, "arj": layout_arj, "lzh": layout_lzh, "zoo": layout_zoo, "arc": layout_arc}


# Archives whose headers liblhasa stops at, listed by another lister: always
# damaged too, so that the other way stays as strict as the first.
ALWAYS = ["lzh/lhasa__lha_amiga_122__lh0_dirs_bug.lzh", "lzh/lhasa__lha_osk_201__h0_subdir.lzh"]


def sample(corpus):
    """A fixed sample of V archives per format that the layouts understand, and ALWAYS."""
    rng = random.Random(SEED)
    chosen = []
    for fmt in FORMATS:
        pool = []
        for e in read_index(corpus):
            if e["format"] != fmt or e["expect"] != "V" or "rejection acceptable" in e["note"]:
                continue
            with open(os.path.join(corpus, e["path"]), "rb") as f:
                data = f.read()
            lay = LAYOUT[fmt](data)
            # Small ones, and the large ZIP: a ZIP cut anywhere loses its central directory.
            if lay and lay[0] and (len(data) < 200000 or fmt == "zip"):
                pool.append((e["path"], data, lay))
        pool.sort(key=lambda x: x[0])
        chosen += [(fmt,) + x for x in rng.sample(pool, min(len(pool), 5 if fmt == "lzh" else 3))]
    for path in ALWAYS:
        with open(os.path.join(corpus, path), "rb") as f:
            data = f.read()
        chosen.append(("lzh", path, data, LAYOUT["lzh"](data)))
    return chosen, rng


def variants(corpus, kind):
    """(format, source path, variant description, bytes) for every variant of KIND."""
    chosen, rng = sample(corpus)
    out = []
    for fmt, path, data, (members, (end, end_len)) in chosen:
        if kind == "cut":
            cuts = {}
            for i, (head, start, length, _) in enumerate(members):
                if i > 0:
                    cuts[head] = f"at the start of member {i + 1} of {len(members)}"
                cuts[min(head + 5, start)] = f"inside the header of member {i + 1}"
                if length > 1:
                    cuts[start + length // 2] = f"in the middle of member {i + 1}'s data"
            cuts[end] = "just before the end marker"
            if end_len > 1:
                cuts[end + end_len // 2] = "inside the end marker"
                cuts[end + end_len - 1] = "one byte short of the end marker's end"
            # The end marker cuts, one member boundary and one other place.
            ends = [c for c in cuts if "end marker" in cuts[c]]
            starts = sorted(c for c in cuts if "start of member" in cuts[c])
            rest = sorted(c for c in cuts if c not in ends and c not in starts)
            keep = ends + rng.sample(starts, min(len(starts), 1)) + rng.sample(rest, min(len(rest), 1))
            for c in sorted(set(keep)):
                out.append((fmt, path, f"cut to {c} of {len(data)} bytes, {cuts[c]}", data[:c]))
        elif kind == "flip":
            with_data = [(i, m) for i, m in enumerate(members) if m[2] >= 3]
            for i, (head, start, length, stored) in rng.sample(with_data, min(len(with_data), 1)):
                at = start + 1 + rng.randrange(length - 2)
                flipped = bytearray(data)
                flipped[at] ^= 0xFF
                how = "stored" if stored else "packed"
                out.append((fmt, path, f"byte {at} (in member {i + 1}'s {how} data) inverted", bytes(flipped)))
    if kind == "rename":
        # The smallest sampled archive of each format, under every other extension.
        firsts = [min((c for c in chosen if c[0] == f), key=lambda c: len(c[2])) for f in FORMATS]
        for fmt, path, data, _ in firsts:
            for other in FORMATS:
                if other != fmt:
                    out.append((other, path, f"a {fmt.upper()} archive uploaded as .{other.upper()}", data))
    return out


def run_variants(corpus, adapters, sandbox, kind):
    failures, tally = [], {}
    expected = read_expected(corpus)
    todo = variants(corpus, kind)
    with ThreadPoolExecutor(WORKERS) as pool:
        results = list(pool.map(lambda v: unpack(adapters, sandbox, v[0], v[3], upload_name(v[1], v[0])), todo))
    for (fmt, path, what, data), (status, msg, landed) in zip(todo, results):
        t = tally.setdefault(fmt, [0, 0])
        t[1] += 1
        # Inverting a byte of packed data can leave the unpacked bytes as they
        # were (bits the decoder never reads): then only an exact unpack is right.
        exact = kind == "flip" and "packed data" in what and not compare(expected.get(path, []), landed)
        if status == 0 and not exact:
            failures.append(f"{path} {what}: expected refused by {ADAPTER[fmt]}, but accepted with "
                            f"{len([x for x in landed if x[1] is not None])} files")
        else:
            t[0] += 1
    for line in failures:
        print(f"  FAIL {line}")
    for fmt in FORMATS:
        if fmt in tally:
            how = "refused (packed ones: or unpacked exactly)" if kind == "flip" else "refused"
            print(f"  {kind} variants {how} by {ADAPTER[fmt]}: {tally[fmt][0]}/{tally[fmt][1]}")
    return not failures


# ZIPs of other zippers, made at test time: (case, how to make it, files a
# complete unpack leaves as (name, bytes, date), or None: must be refused).
# The dates are even seconds (MS-DOS dates have no odd ones), read as UTC.
ZIP_FILES = [("A.TXT", b"hello world\n", 946684738), ("B.DOC", b"".join(b"line %04d of a document\n" % i
                                                                         for i in range(150)), 1049522828)]


def zip_info(name, method=None, system=3):
    import zipfile
    info = zipfile.ZipInfo(name, (1999, 12, 31, 23, 58, 58))
    info.compress_type = zipfile.ZIP_DEFLATED if method is None else method
    info.create_system = system
    return info


def zip_of(members, system=3):
    """A ZIP written by Python's zipfile: MEMBERS are (name, bytes)."""
    import io
    import zipfile
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for name, data in members:
            z.writestr(zip_info(name, system=system), data)
    return bytearray(out.getvalue())


def zip_streamed():
    """Python's zipfile writing to a stream it cannot seek: data descriptors."""
    import io
    import zipfile

    class Pipe(io.RawIOBase):
        def __init__(self):
            self.data = bytearray()

        def writable(self):
            return True

        def write(self, b):
            self.data += b
            return len(b)

    pipe = Pipe()
    with zipfile.ZipFile(pipe, "w") as z:
        with z.open(zip_info("STREAM.TXT"), "w") as f:
            f.write(b"streamed\n" * 50)
    return bytes(pipe.data)


def zip_name_mismatch():
    """The local header names the member otherwise than the central directory."""
    data = zip_of([("CENTRAL.TXT", b"central name\n")])
    at = data.find(b"CENTRAL.TXT")
    data[at:at + 11] = b"LOCALNM.TXT"
    return bytes(data)


def zip_past_declared():
    """Both headers declare 10 bytes; the data inflates to 5000 (CRC of those)."""
    data = zip_of([("BOMB.TXT", b"A" * 5000)])
    for sig, field in ((b"PK\x03\x04", 22), (b"PK\x01\x02", 24)):
        struct.pack_into("<I", data, data.find(sig) + field, 10)
    return bytes(data)


def zip_by_tool(stage, *command):
    """The standard output of a zipper run in STAGE (a pipe: it cannot seek back)."""
    return subprocess.run(command, cwd=stage, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True).stdout


def zip_by_7z(stage, method):
    out = os.path.join(stage, "..", "made.zip")
    if os.path.exists(out):
        os.unlink(out)
    subprocess.run(["7z", "a", "-tzip", "-mm=" + method, out, "A.TXT", "B.DOC"], cwd=stage,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    with open(out, "rb") as f:
        return f.read()


def zip_cases(sandbox):
    stage = os.path.join(sandbox, "zipstage")
    os.makedirs(stage, exist_ok=True)
    for name, data, mtime in ZIP_FILES:
        with open(os.path.join(stage, name), "wb") as f:
            f.write(data)
        os.utime(os.path.join(stage, name), (mtime, mtime))
    files = [(n, d, m) for n, d, m in ZIP_FILES]
    dos = 946684738  # 1999-12-31 23:58:58, the date of zip_info
    return [
        ("Info-ZIP zip to a pipe (data descriptors)", zip_by_tool(stage, "zip", "-q", "-", "A.TXT", "B.DOC"), files),
        ("a streaming zipper (data descriptors)", zip_streamed(), [("STREAM.TXT", b"streamed\n" * 50, dos)]),
        ("bsdtar to a pipe (data descriptors, block padding)",
         zip_by_tool(stage, "bsdtar", "-cf", "-", "--format", "zip", "A.TXT", "B.DOC"), files),
        ("LZMA members (7z)", zip_by_7z(stage, "LZMA"), files),
        ("PPMd members (7z)", zip_by_7z(stage, "PPMd"), files),
        ("UTF-8 names", bytes(zip_of([("Grüße/Ärger.txt", b"umlaut\n"), ("日本語.txt", b"nihongo\n")])),
         [("Ärger.txt", b"umlaut\n", dos), ("日本語.txt", b"nihongo\n", dos)]),
        ("backslash paths of an MS-DOS zipper",
         bytes(zip_of([("DOCS\\README.TXT", b"readme\n"), ("DOCS\\SUB\\NOTES.TXT", b"notes\n")], system=0)),
         [("README.TXT", b"readme\n", dos), ("NOTES.TXT", b"notes\n", dos)]),
        ("local and central names differ", zip_name_mismatch(), [("CENTRAL.TXT", b"central name\n", dos)]),
        ("a member inflating past its declared size", zip_past_declared(), None),
    ]


def stored_archive(stage, fmt, files):
    """FMT's archive of FILES (name, bytes, mtime), stored: arj by arj, the
    others by the fixture writer."""
    for name, data, mtime in files:
        with open(os.path.join(stage, name), "wb") as f:
            f.write(data)
        os.utime(os.path.join(stage, name), (mtime, mtime))
    out = os.path.join(stage, "made." + fmt)
    if os.path.exists(out):
        os.unlink(out)
    if fmt == "arj":
        subprocess.run(["arj", "a", "-y", "-m0", out] + [n for n, _, _ in files], cwd=stage, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    elif fmt == "zip":
        subprocess.run(["zip", "-q", "-0", "-X", out] + [n for n, _, _ in files], cwd=stage, check=True)
    else:
        writer = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "archives",
                              "mkarchive.py")
        subprocess.run([sys.executable, "-S", writer, fmt, out] + [f"{n}={os.path.join(stage, n)}" for n, _, _ in files],
                       check=True)
    with open(out, "rb") as f:
        return f.read()


def zip64_placeholders(data):
    """DATA (a ZIP without comment) with its end record made Zip64: the
    classic record all placeholders, the values in a Zip64 record."""
    end = data.rindex(b"PK\x05\x06")
    _, _, _, _, entries, cd_size, cd_offset, _ = struct.unpack("<4sHHHHIIH", data[end:end + 22])
    record = struct.pack("<4sQHHIIQQQQ", b"PK\x06\x06", 44, 45, 45, 0, 0, entries, entries, cd_size, cd_offset)
    locator = struct.pack("<4sIQI", b"PK\x06\x07", 0, end, 1)
    classic = struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    return data[:end] + record + locator + classic


def transfer_cases(sandbox):
    """(FORMAT, what, bytes, expected files or None) of uploads as transfers
    and other zippers deliver them."""
    stage = os.path.join(sandbox, "transferstage")
    os.makedirs(stage, exist_ok=True)
    files = [("A.TXT", b"hello world\n", 946684738), ("B.DOC", b"a document\n" * 40, 1049522828)]
    cases = []
    for fmt in FORMATS:
        data = stored_archive(stage, fmt, files)
        for block in (128, 1024):
            for pad in (b"\x1a", b"\x00"):
                padded = data + pad * (-len(data) % block)
                cases.append((fmt, f"{fmt} padded with {pad.hex()} to a block of {block}", padded, files))
    plain_zip = stored_archive(stage, "zip", files)
    cases.append(("zip", "a Zip64 end record of placeholders", zip64_placeholders(plain_zip), files))
    cases.append(("zip", "zeros in front of the first member", b"\0" * 512 + plain_zip, files))
    cases.append(("zip", "a member header in front of the first member",
                  plain_zip[:plain_zip.index(b"PK\x01\x02")] + plain_zip, None))
    cases.append(("zip", "bytes after the end record that are no padding", plain_zip + b"trailing", None))
    link = os.path.join(stage, "LINK")
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink("A.TXT", link)
    os.utime(link, (1049522828, 1049522828), follow_symlinks=False)
    out = os.path.join(stage, "links.zip")
    if os.path.exists(out):
        os.unlink(out)
    subprocess.run(["zip", "-q", "-y", "-X", out, "A.TXT", "B.DOC", "LINK"], cwd=stage, check=True)
    with open(out, "rb") as f:
        # The link's data (its target) is delivered as a file for the scan.
        cases.append(("zip", "a link beside ordinary members", f.read(),
                      files + [("LINK", b"A.TXT", 1049522828)]))
    # LZMA members (7z, -snl keeps the link a link), which unzip lacks, beside
    # the same link.
    out = os.path.join(stage, "lzma-links.zip")
    if os.path.exists(out):
        os.unlink(out)
    big = ("BIG.TXT", b"".join(b"%d\n" % i for i in range(2000)), 1049522828)
    stored_archive(stage, "zip", [big])
    subprocess.run(["7z", "a", "-tzip", "-mm=LZMA", "-snl", out, "BIG.TXT", "LINK"], cwd=stage,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    with open(out, "rb") as f:
        cases.append(("zip", "LZMA members beside a link (7z)", f.read(), [big, ("LINK", b"A.TXT", 1049522828)]))
    # An LZH link (Unix LHa: "NAME|TARGET", no data) beside ordinary members:
    # never created, the ordinary members delivered.
    lzh = stored_archive(stage, "lzh", files)[:-1]
    raw = b"LINK|A.TXT"
    body = (b"-lhd-" + struct.pack("<IIHHBBB", 0, 0, 0, 0x2821, 0x20, 1, len(raw)) + raw
            + struct.pack("<HcH", 0, b"U", 0))
    cases.append(("lzh", "a link beside ordinary members",
                  lzh + bytes([len(body), sum(body) & 0xFF]) + body + b"\0", files))
    return cases


def run_zip_cases(adapters, sandbox):
    os.environ["TZ"] = "UTC"
    failures = []
    cases = [("zip",) + c for c in zip_cases(sandbox)] + transfer_cases(sandbox)
    for fmt, what, data, files in cases:
        status, msg, landed = unpack(adapters, sandbox, fmt, data, "MADE." + fmt.upper())
        if files is None:
            if status == 0:
                failures.append(f"{what}: expected refused, but accepted with {len(landed)} files")
            continue
        if status != 0:
            failures.append(f"{what}: expected accepted, but refused: status {status} ({msg})")
            continue
        rows = [(n, len(d), m, hashlib.sha1(d).hexdigest()) for n, d, m in files]
        problems = compare(rows, landed)
        if problems:
            failures.append(f"{what}: accepted but not exact: " + "; ".join(problems))
    for line in failures:
        print(f"  FAIL {line}")
    print(f"  zip cases right: {len(cases) - len(failures)}/{len(cases)}")
    return not failures


def main():
    mode, corpus, adapters, sandbox, what = sys.argv[1:6]
    if mode == "zipcases":
        ok = run_zip_cases(adapters, sandbox)
    else:
        ok = run_corpus(corpus, adapters, sandbox, what) if mode == "corpus" else \
            run_variants(corpus, adapters, sandbox, what)
    # What the last unpacks left can be large (an adapter that wrongly accepts
    # a bomb); the failure lines above say all there is to know.
    for entry in os.listdir(sandbox):
        if entry.startswith("w"):
            shutil.rmtree(os.path.join(sandbox, entry), ignore_errors=True)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
