#!/usr/bin/env python3
"""Builds the seed inputs of the fuzz targets into fuzz/corpus/<target>/.

Seeds come from the real archives of the shared corpus (each entry's data cut
out with its header values) and from archives and deflate streams made here
with Python's zipfile and zlib. Seed files are named seed-*; other files in
the folders (regression-*: inputs that once made a target fail) are kept.

The control block ahead of each seed's data is written by seed_control, built
with the fuzz targets from the code that they read it with
(tests/support/fuzz_control.h): cmake --build build/native --target seed_control

usage: make_seeds.py [--control PATH] [shared corpus folder]
       (defaults: build/native/fuzz/seed_control, ../shared/corpus)
"""
import argparse
import io
import os
import random
import struct
import subprocess
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus")
BUILD = os.environ.get("TORVASK_BUILD_DIR", os.path.join(HERE, "..", "build"))
parser = argparse.ArgumentParser(description="Builds the seed inputs of the fuzz targets.")
parser.add_argument("--control", default=os.path.join(BUILD, "native", "fuzz", "seed_control"),
                    help="the seed_control program")
parser.add_argument("shared", nargs="?", default=os.path.join(HERE, "..", "..", "shared", "corpus"),
                    help="the shared corpus folder")
ARGS = parser.parse_args()
SHARED = ARGS.shared
MAX_ENTRY_DATA = 16384   # longer entries are cut: the seed still drives a long decode
MAX_WALK_FILE = 32768

METHOD_DIRS = {0: "stored", 1: "shrink", 6: "implode", 8: "deflate"}
# target -> seed name -> (control block, the bytes after it); a block is the
# kind and the fields that seed_control takes.
seeds = {name: {} for name in ("walk", "stored", "shrink", "implode", "deflate", "tables")}


def add(target, name, block, data):
    seeds[target]["seed-" + name] = (block, bytes(data))


def write_blocks(blocks):
    """The blocks' bytes, from seed_control. In a field True is a bare flag, None leaves it out."""
    lines = []
    for kind, fields in blocks:
        words = [kind]
        for key, value in fields.items():
            if value is True:
                words.append(key)
            elif value is not None and value is not False:
                words.append("%s=%d" % (key, value))
        lines.append(" ".join(words) + "\n")
    if not os.access(ARGS.control, os.X_OK):
        raise SystemExit("no seed_control at %s: cmake --build build/native --target seed_control, "
                         "or name it with --control" % ARGS.control)
    out = subprocess.run([ARGS.control], input="".join(lines), capture_output=True, text=True, check=True).stdout
    return [bytes.fromhex(line) for line in out.split()]


# ------------------------------------------------------------ entry targets

def entry_input(flags, crc, usize, data, packed=None, extra_len=0, checked=False, **mode):
    """The block of fuzz_entry.cpp and the data. checked: a deflate entry that
    zlib inflates must extract (the target takes its CRC). mode: progress,
    cancel_at, deep, junk."""
    return ("entry", dict(flags=flags, crc=crc, unpacked=usize, packed=packed, extra=extra_len, checked=checked,
                          **mode)), data


def whole(blob):
    """The walk target's block for bytes taken as the archive they are."""
    return ("walk", {}), blob


def real_entries(blob):
    """(flags, method, crc, csize, usize, data with what follows it) of each entry."""
    end = blob.rfind(b"PK\x05\x06")
    if end < 0 or end + 22 > len(blob):
        return
    cd = struct.unpack_from("<I", blob, end + 16)[0]
    shift = 0
    if blob[cd:cd + 4] != b"PK\x01\x02":     # offsets not adjusted for data ahead of the archive
        size = struct.unpack_from("<I", blob, end + 12)[0]
        shift = end - size - cd
        cd += shift
    pos = cd
    while blob[pos:pos + 4] == b"PK\x01\x02":
        (flags, method, crc, csize, usize, nlen, xlen, clen) = struct.unpack_from("<8xHH4xIIIHHH", blob, pos)
        lho = struct.unpack_from("<I", blob, pos + 42)[0] + shift
        pos += 46 + nlen + xlen + clen
        if blob[lho:lho + 4] != b"PK\x03\x04":
            continue
        lflags = struct.unpack_from("<H", blob, lho + 6)[0]
        lnlen, lxlen = struct.unpack_from("<HH", blob, lho + 26)
        start = lho + 30 + lnlen + lxlen
        tail = 16 if lflags & 8 else 0
        yield lflags, method, crc, csize, usize, blob[start:start + csize + tail]


def corpus_entries():
    if not os.path.isdir(SHARED):
        print("no shared corpus at", SHARED, "- real archives skipped")
        return
    for fname in sorted(os.listdir(SHARED)):
        if not fname.lower().endswith(".zip"):
            continue
        with open(os.path.join(SHARED, fname), "rb") as f:
            blob = f.read()
        stem = fname.rsplit(".", 1)[0]
        if len(blob) <= MAX_WALK_FILE:
            add("walk", stem, *whole(blob))
        taken = {}
        for flags, method, crc, csize, usize, data in real_entries(blob):
            target = METHOD_DIRS.get(method)
            if target is None or flags & 1:
                continue
            # A few entries of each method per archive, the smallest first.
            taken.setdefault(target, []).append((csize, flags, crc, usize, data))
        for target, found in taken.items():
            for i, (csize, flags, crc, usize, data) in enumerate(sorted(found, key=lambda e: e[0])[:3]):
                add(target, "%s-%d" % (stem, i),
                    *entry_input(flags, crc, usize, data[:MAX_ENTRY_DATA], packed=csize, checked=target == "deflate"))


def text(n, seed):
    rnd = random.Random(seed)
    words = [b"torvask", b"entry", b"window", b"archive", b"the", b"of", b"claim", b"form", b"1500", b"\n"]
    out = bytearray()
    while len(out) < n:
        out += rnd.choice(words) + b" "
    return bytes(out[:n])


def raw_deflate(data, level=9, strategy=zlib.Z_DEFAULT_STRATEGY, flush_every=0):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
    if not flush_every:
        return c.compress(data) + c.flush()
    out = b""
    for i in range(0, len(data), flush_every):
        out += c.compress(data[i:i + flush_every]) + c.flush(zlib.Z_FULL_FLUSH)
    return out + c.flush()


def generated_entries():
    rnd = random.Random(1951)
    noise = bytes(rnd.getrandbits(8) for _ in range(40000))
    far = noise[:32768] + noise[:300] + text(2000, 3)  # a copy from 32768 bytes back
    plain = {
        "empty": b"",
        "one-byte": b"a",
        "text": text(6000, 1),
        "runs": b"a" * 3000 + b"ab" * 500 + bytes(range(256)) * 4,
        "noise": noise[:5000],
        "far-copy": far,
    }
    for name, data in plain.items():
        crc, n = zlib.crc32(data), len(data)
        add("deflate", name, *entry_input(0, crc, n, raw_deflate(data), checked=True))
        if name in ("text", "runs", "one-byte"):
            add("deflate", name + "-fixed",
                *entry_input(0, crc, n, raw_deflate(data, strategy=zlib.Z_FIXED), checked=True))
        if name in ("noise", "text"):
            add("deflate", name + "-level0", *entry_input(0, crc, n, raw_deflate(data, level=0), checked=True))
            add("deflate", name + "-blocks",
                *entry_input(0, crc, n, raw_deflate(data, flush_every=700), checked=True))
        if len(data) <= 6000:
            add("stored", name, *entry_input(0, crc, n, data))
    # Sizes and CRC after the data, with and without the descriptor's signature.
    data = text(3000, 2)
    crc = zlib.crc32(data)
    packed = raw_deflate(data)
    add("deflate", "descriptor-signed",
        *entry_input(8, 0, 0, packed + b"PK\x07\x08" + struct.pack("<III", crc, len(packed), len(data))))
    add("deflate", "descriptor-bare", *entry_input(8, 0, 0, packed + struct.pack("<III", crc, len(packed), len(data))))
    add("stored", "descriptor-signed",
        *entry_input(8, 0, len(data), data + b"PK\x07\x08" + struct.pack("<III", crc, len(data), len(data)),
                    packed=len(data)))
    # The chunk of 32768 bytes a stored copy moves at a time, and one byte more.
    big = text(32769, 4)
    add("stored", "chunk-plus-one", *entry_input(0, zlib.crc32(big), len(big), big))
    # Progress window, cancelling window, cancel key, deep output, junk ahead.
    data = text(9000, 5)
    crc = zlib.crc32(data)
    packed = raw_deflate(data, level=1)
    for name, mode in (("window", dict(progress=1)), ("cancel-2nd", dict(progress=2, cancel_at=1)),
                       ("cancel-key", dict(progress=3)), ("deep", dict(deep=True)), ("junk", dict(junk=True))):
        add("deflate", name, *entry_input(0, crc, len(data), packed, extra_len=9, checked=True, **mode))
        add("stored", name, *entry_input(0, crc, len(data), data, **mode))


def implode_variants():
    """The corpus has 4K/2-tree and 8K/3-tree entries: flip the flag bits for the other two."""
    # Sizes below count the entry block's 16 bytes too.
    extra = {}
    for name, ((kind, fields), data) in seeds["implode"].items():
        flags = fields["flags"]
        for bits in (0, 2, 4, 6):
            if bits != flags & 6 and 16 + len(data) < 2000:
                extra["%s-flags%d" % (name, bits)] = ((kind, dict(fields, flags=(flags & ~6) | bits)), data)
    seeds["implode"].update(extra)
    # Progress window over a longer imploded entry.
    for name, ((kind, fields), data) in list(seeds["implode"].items()) + list(seeds["shrink"].items()):
        if 3000 < 16 + len(data) < 8000 and not name.endswith(("-flags0", "-flags2", "-flags4", "-flags6")):
            target = "implode" if name in seeds["implode"] else "shrink"
            seeds[target][name + "-window"] = ((kind, dict(fields, progress=fields.get("progress", 0) | 1)), data)
            break


# ------------------------------------------------------------ walk target

def put(z, name, data, method=zipfile.ZIP_STORED):
    """writestr with a fixed date, so that the seeds come out the same on every run."""
    info = zipfile.ZipInfo(name, (2020, 2, 29, 12, 0, 0))
    info.compress_type = method
    z.writestr(info, data)


def made_archives():
    def zipped(build, prefix=b""):
        buf = io.BytesIO()
        buf.write(prefix)
        with zipfile.ZipFile(buf, "a" if prefix else "w") as z:
            build(z)
        return buf.getvalue()

    def several(z):
        z.comment = b"archive comment"
        put(z, "a.txt", text(500, 6), zipfile.ZIP_DEFLATED)
        put(z, "dir/", b"")
        put(z, "dir/sub/b.bin", bytes(range(200)))
        info = zipfile.ZipInfo("dos.txt", (1990, 5, 17, 12, 30, 2))
        info.create_system = 0
        info.external_attr = 0x21
        info.comment = b"entry comment"
        info.extra = b"\x55\x54\x05\x00\x01\x00\x00\x00\x00"
        z.writestr(info, b"dos host")
        put(z, "n" * 100 + ".txt", b"long name")
        put(z, "x" * 79, b"79-character name")

    archives = {
        "made-several": zipped(several),
        "made-prefixed": zipped(lambda z: put(z, "p.txt", b"after junk"), prefix=b"\x00" * 50),
        "made-empty": zipped(lambda z: None),
        "made-empty-at-46": b"\x00" * 46 + zipped(lambda z: None),
    }
    for name, blob in archives.items():
        add("walk", name, *whole(blob))
    # A central directory piece repeated into directories around and above the cap.
    blob = archives["made-several"]
    end = blob.rfind(b"PK\x05\x06")
    cd = struct.unpack_from("<I", blob, end + 16)[0]
    first = blob[cd:end]
    one = first[:46 + sum(struct.unpack_from("<HHH", first, 28))]
    for name, fields, piece in (
            ("capped-63999", dict(layout=1, size_fine=127), one),
            ("capped-64000", dict(layout=1, size_fine=128), one),
            ("capped-64001", dict(layout=1, size_fine=129), one),
            ("capped-refills", dict(layout=1, size_fine=200, size_coarse=3), first),
            ("capped-stop-40", dict(layout=1, stop_after=40, size_coarse=5), one),
            ("capped-comment", dict(layout=2, size_fine=100, size_coarse=1), first),
            ("capped-offset-off", dict(layout=1, size_fine=128, size_coarse=1, offset_shift=-2), one)):
        add("walk", name, ("walk", fields), piece)
    add("walk", "stop-after-2", ("walk", dict(stop_after=2)), blob)


# ------------------------------------------------------------ tables target

def tables_block(form, simple, count, width, lists_absent=False):
    return ("tables", dict(form=form, simple=simple, lists_absent=lists_absent, count=count, width=width))


def tables_input(lengths, simple, width, rows=b"", lists_absent=False):
    return tables_block(0, simple, len(lengths), width, lists_absent), bytes(lengths) + rows


def table_seeds():
    fixed = [8] * 144 + [9] * 112 + [7] * 24 + [8] * 8
    length_extra = [0] * 8 + [1] * 4 + [2] * 4 + [3] * 4 + [4] * 4 + [5] * 4 + [0, 14, 14]  # 14: row 99
    dist_extra = [0, 0] + [i // 2 for i in range(2, 28)] + [13, 13]
    dist_extra = dist_extra[:30]
    add("tables", "fixed-literal", *tables_input(fixed, 1, 7, bytes(length_extra)))
    add("tables", "fixed-distance", *tables_input([5] * 30, 2, 5, bytes(dist_extra)))
    add("tables", "code-length-code", *tables_input([2, 3, 3, 4, 4, 4, 4, 5, 5, 6, 6, 6, 7, 7, 0, 0, 0, 3, 0], 3, 7))
    add("tables", "single-one-bit", *tables_input([0, 0, 0, 0, 0, 1], 0, 6))
    add("tables", "one-and-two", *tables_input([1, 2], 0, 6))
    add("tables", "sixty-four-13", *tables_input([13] * 64, 2, 7, bytes(range(64))))
    add("tables", "length-17", *tables_input([3, 17, 3], 0, 7))
    add("tables", "over-subscribed", *tables_input([1, 1, 1], 0, 7))
    add("tables", "all-zero", *tables_input([0] * 10, 0, 7))
    add("tables", "no-lists", *tables_input([2, 2, 2, 2], 7, 7, lists_absent=True))
    add("tables", "negative-width", *tables_input([3] * 8, 0, -5))
    rnd = random.Random(110)
    for i, (form, n) in enumerate(((1, 288), (1, 64), (2, 30), (1, 19), (2, 288))):
        body = bytes(rnd.getrandbits(8) for _ in range(3 * n + 40))
        simple = {288: 1, 64: 2, 30: 2, 19: 3}[n]
        add("tables", "grown-%d" % i, tables_block(form, simple, n, 9), body)


def main():
    corpus_entries()
    generated_entries()
    implode_variants()
    made_archives()
    table_seeds()
    order = [(target, name) for target, files in seeds.items() for name in files]
    written = dict(zip(order, write_blocks([seeds[t][n][0] for t, n in order])))
    total = 0
    for target, files in seeds.items():
        folder = os.path.join(OUT, target)
        os.makedirs(folder, exist_ok=True)
        for old in os.listdir(folder):
            if old.startswith("seed-"):
                os.remove(os.path.join(folder, old))
        for name, (_, data) in sorted(files.items()):
            block = written[(target, name)]
            with open(os.path.join(folder, name), "wb") as f:
                f.write(block + data)
            total += len(block) + len(data)
        print("%-8s %3d seeds" % (target, len(files)))
    print("%d bytes in all" % total)


main()
