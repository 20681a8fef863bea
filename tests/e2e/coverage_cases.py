"""Writes one hand-made archive that hides a payload where an extractor other
than VELMOR's tools could produce it, as small as shows the fault.

    coverage_cases.py CASE ARCHIVE PAYLOAD

PAYLOAD is read for the hidden bytes (the scanner's test marker); the other
members hold harmless text. CASE is one of the names in CASES.
"""
import os
import gzip
import struct
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "archives"))
import mkarchive  # noqa: E402

CLEAN = b"harmless text\n"
DOS_DATE = (1995 - 1980) << 9 | 1 << 5 | 2


def zip_local(name, data, method=0):
    packed = data
    if method == 8:
        c = zlib.compressobj(9, zlib.DEFLATED, -15)
        packed = c.compress(data) + c.flush()
    head = struct.pack("<4sHHHHHIIIHH", b"PK\x03\x04", 20, 0, method, 0, DOS_DATE, zlib.crc32(data), len(packed),
                       len(data), len(name), 0)
    return head + name.encode() + packed, packed


def zip_central(name, data, packed, method, offset, mode=0o100644):
    return struct.pack("<4sHHHHHHIIIHHHHHII", b"PK\x01\x02", 3 << 8 | 20, 20, 0, method, 0, DOS_DATE,
                       zlib.crc32(data), len(packed), len(data), len(name), 0, 0, 0, 0, mode << 16,
                       offset) + name.encode()


def zip_end(count, cd_size, cd_offset):
    return struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0, 0, count, count, cd_size, cd_offset, 0)


def make_zip(entries):
    """entries: (name, data, listed, method, mode); the central directory
    lists the listed ones at their offsets."""
    body, central, count = b"", b"", 0
    for name, data, listed, method, mode in entries:
        local, packed = zip_local(name, data, method)
        if listed:
            central += zip_central(name, data, packed, method, len(body), mode)
            count += 1
        body += local
    return body + central + zip_end(count, len(central), len(body))


def plain(name, data, listed=True, method=0, mode=0o100644):
    return (name, data, listed, method, mode)


def zip_overlap(payload):
    # Two directory entries for the one local entry: the overlapping bomb.
    local, packed = zip_local("EVIL.COM", payload)
    central = zip_central("EVIL.COM", payload, packed, 0, 0) + zip_central("EVIL2.COM", payload, packed, 0, 0)
    return local + central + zip_end(2, len(central), len(local))


def lzh_macbinary(payload):
    # A MacLHA member (OS id "m"): a MacBinary header whose dates match the
    # member's (lhasa takes it for one only then), a harmless data fork and
    # the payload as resource fork. lhasa writes the data fork alone when
    # there is no resource fork; the helper never lets less than the member
    # through where there is one.
    name = b"README"
    stamp = 788961600
    header = bytearray(128)
    header[1] = len(name)
    header[2:2 + len(name)] = name
    header[65:73] = b"????????"
    header[73] = 1
    struct.pack_into(">IIII", header, 83, len(CLEAN), len(payload), stamp + 2082844800, stamp + 2082844800)

    def padded(data):
        return data + b"\0" * (-len(data) % 128)

    blob = bytes(header) + padded(CLEAN) + padded(payload)
    date, tod = mkarchive.dos_date_time(stamp)
    ext, first = mkarchive.lzh_extended([])
    body = (b"-lh0-" + struct.pack("<IIHHBBB", len(blob) + len(ext), len(blob), tod, date, 0x20, 1, len(name))
            + name + struct.pack("<HcH", mkarchive.crc16(blob), b"m", first))
    return bytes([len(body), sum(body) & 0xFF]) + body + ext + blob + b"\0"


def write_stored(fmt, entries):
    import io
    out = io.BytesIO()
    stamped = [(name, data, 788961600) for name, data in entries]
    if fmt == "zoo":
        mkarchive.write_zoo(out, stamped)
    elif fmt == "arc":
        mkarchive.write_arc(out, stamped)
    elif fmt == "lzh":
        mkarchive.write_lzh(out, stamped, 1)
    return out.getvalue()


def xar(payload):
    """A XAR archive as far as its kind is told: magic, the 28-byte header
    (version 1, SHA-1 checksums), then the payload where its table would be."""
    return b"xar!" + struct.pack(">HHQQI", 28, 1, len(payload), len(payload), 1) + payload


CASES = {
    # ZIP: local entries the central directory does not list.
    "zip-unlisted-before": lambda p: make_zip([plain("EVIL.COM", p, False), plain("README.TXT", CLEAN)]),
    "zip-unlisted-between": lambda p: make_zip([plain("A.TXT", CLEAN), plain("EVIL.COM", p, False),
                                                plain("B.TXT", CLEAN)]),
    "zip-unlisted-after": lambda p: make_zip([plain("A.TXT", CLEAN), plain("EVIL.COM", p, False)]),
    "zip-joined": lambda p: make_zip([plain("EVIL.COM", p)]) + make_zip([plain("README.TXT", CLEAN)]),
    "zip-overlap": zip_overlap,
    "zip-after-end": lambda p: make_zip([plain("README.TXT", CLEAN)]) + zip_local("EVIL.COM", p)[0],
    # ZIP: members the tools make links or folders of, holding data.
    "zip-link-data": lambda p: make_zip([plain("README.TXT", CLEAN), plain("EVIL.COM", p, True, 8, 0o120777)]),
    "zip-folder-data": lambda p: make_zip([plain("README.TXT", CLEAN), plain("EVIL/", p, True, 0, 0o40755)]),
    # ZOO: deleted members, older generations, a decoy over the live member.
    "zoo-deleted": lambda p: write_stored("zoo", [("README.TXT", CLEAN), ("!EVIL.COM", p)]),
    "zoo-generations": lambda p: write_stored("zoo", [("EVIL.COM;1", p), ("EVIL.COM;2", CLEAN)]),
    "zoo-decoy": lambda p: write_stored("zoo", [("EVIL.COM", p), ("!./EVIL.COM", CLEAN)]),
    "zoo-decoy-folder": lambda p: write_stored("zoo", [("EVIL.COM", p), ("!D/../EVIL.COM", CLEAN)]),
    # LZH: a MacBinary member with a resource fork.
    "lzh-macbinary": lzh_macbinary,
    # Archives the scanner does not open, inside the upload.
    "zip-holding-arc": lambda p: make_zip([plain("README.TXT", CLEAN),
                                           plain("INNER.ARC", write_stored("arc", [("EVIL.COM", p)]))]),
    "zip-holding-zip-holding-arc": lambda p: make_zip([
        plain("README.TXT", CLEAN),
        plain("INNER.ZIP", make_zip([plain("INNER.ARC", write_stored("arc", [("EVIL.COM", p)]), True, 8)]), True, 8)]),
    "lzh-holding-zoo": lambda p: write_stored("lzh", [("README.TXT", CLEAN),
                                                      ("INNER.ZOO", write_stored("zoo", [("EVIL.COM", p)]))]),
    "zip-holding-gz-holding-arc": lambda p: make_zip([
        plain("README.TXT", CLEAN), plain("INNER.GZ", gzip.compress(write_stored("arc", [("EVIL.COM", p)]), mtime=0))]),
    # An archive the helper does not read (XAR: its reader needs libxml2),
    # inside the upload: what it holds cannot be checked, so it is refused.
    # Its magic and fixed header are enough to tell it.
    "zip-holding-xar": lambda p: make_zip([plain("README.TXT", CLEAN), plain("INNER.XAR", xar(p))]),
    # A second archive after the first one's end mark: every extractor of
    # the format stops at the end mark, so the tail is inert.
    "lzh-joined": lambda p: write_stored("lzh", [("README.TXT", CLEAN)]) + write_stored("lzh", [("EVIL.COM", p)]),
    "arc-joined": lambda p: write_stored("arc", [("README.TXT", CLEAN)]) + write_stored("arc", [("EVIL.COM", p)]),
    "zoo-joined": lambda p: write_stored("zoo", [("README.TXT", CLEAN)]) + write_stored("zoo", [("EVIL.COM", p)]),
}


def main(argv):
    if len(argv) != 3 or argv[0] not in CASES:
        raise SystemExit(__doc__)
    with open(argv[2], "rb") as f:
        payload = f.read()
    with open(argv[1], "wb") as out:
        out.write(CASES[argv[0]](payload))


if __name__ == "__main__":
    main(sys.argv[1:])
