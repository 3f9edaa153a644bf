#!/usr/bin/env python3
"""Writes the starting corpora of the fuzz targets from the documented examples.
Run it from anywhere; it rewrites tests/fuzz/corpus/<target>/seed-* and leaves other files."""
import pathlib

here = pathlib.Path(__file__).resolve().parent / "corpus"


def crc8(data, crc=0):
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8C if crc & 1 else crc >> 1
    return crc


def write(target, seeds):
    folder = here / target
    folder.mkdir(parents=True, exist_ok=True)
    for old in folder.glob("seed-*"):
        old.unlink()
    for index, seed in enumerate(seeds):
        (folder / f"seed-{index:03d}").write_bytes(seed)


# names: first byte picks the separator (0 ',', 1 '=', 2 '/'), then the specification, a zero
# byte and a text to match against the name.
comma, equals, slash = b"\x00", b"\x01", b"\x02"
write("names", [
    comma + b"GAME,P,W\x00GAME", comma + b"GAME\x00GAMES", comma + b"GAME,\x00", comma + b"GAME,,W\x00",
    comma + b"GAME,P,\x00", comma + b"0:GAME,S\x00GAME", comma + b"A:B:C\x00C", comma + b"GAME,PRG,R,X\x00",
    comma + b"ABCDEFGHIJKLMNOPQR\x00ABCDEFGHIJKLMNOP", comma + b"GAME,PRGX\x00", comma + b"GAME,PR\x00",
    comma + b"GAME,\xd0\x00", comma + b"DIR/GAME,P\x00DIR", equals + b"GAME=P\x00GAME", equals + b"GAME,P\x00",
    equals + b"=P\x00", slash + b"GAMES/SUB\x00GAMES", comma + b"G*\x00GAME", comma + b"*E\x00GAME",
    comma + b"G?ME\x00GAME", comma + b"*A*E\x00GAME", comma + b"GAME?\x00GAME", comma + b"A**\x00AB",
    comma + b"A*\x00A*B", comma + b"\x47\x00\xc7", comma + b"**\x00",
])

# resolv: first byte is the flag, then the specification.
f0, f1 = b"\x00", b"\x01"
write("resolv", [f0 + s for s in [
    b"PACMAN", b"0:PACMAN", b"GAMES/PACMAN", b"/GAMES/:PACMAN,P,R", b"0//:PACMAN", b"G*/PAC*", b"GAMES/OLD/",
    b"//", b"", b"NODIR/X", b"GAMES/NODIR/X", b"TOOLS/X", b"/GAMES:PACMAN", b"MD:NEW", b"MD/GAMES/:NEW",
    b"S:PAC*=P", b"GAMES//OLD/PACMAN", b"/DEEP/" + b"/".join(bytes([c]) * 16 for c in b"ABCDE") + b"/:X",
]] + [f1 + s for s in [b":GAMES", b":/", b":", b":..", b":GAMES/NODIR", b":README.TXT", b":*", b":\xd4OOLS"]])

# commands: the command text as sent.
write("commands", [
    b"CD:GAMES", b"CD/GAMES/OLD/", b"CD//", b"CD:..", b"CD_", b"CD", b"MD:NEW", b"MD/GAMES/:NEW", b"MD//:NEW",
    b"MD:", b"MD:A?B", b"MD:GAMES", b"MD:GAME.PRG", b"RD:OLD", b"RD/GAMES/:OLD", b"RD:GAMES", b"S:GAME=P",
    b"S:GAME=S", b"S:X", b"S//..", b"S:LINK*", b"S:FIFO", b"S-", b"C\xd01", b"UI", b"U", b"I", b"INITIALIZE",
    b"V", b"", b"X", b"S:*", b"RD:*", b"CD:DEEP/" + b"/".join(bytes([c]) * 16 for c in b"ABCDE"),
    b"R:NEW=GAME", b"R:NEW=GAME,S", b"R//:X=GAME", b"R/GAMES/:X=PAC*", b"R:GAME=GAME", b"R:N*=GAME",
    b"R0:NEW=0:DATA", b"R:NEW=GAMES/PACMAN", b"C:BOTH=GAME,README.TXT", b"C:GAME=GAME", b"C:X=GAME,,DATA",
    b"C:ALL=" + b",".join([b"*"] * 60), b"C//:X=LINK*", b"C:X=FIFO", b"COPY:X=LOCKED",
    b"N:WORK,01", b"N//:WORK,01", b"N:WORK", b"N/GAMES/:X,AB", b"N:GAME,01", b"N:*,01",
    # P: channel 2 holds a relative file of 7-byte records (fuzz_commands.cpp).
    b"P\x62\x01\x00", b"P\x02\x03\x00\x05", b"P\x62\x00\x00\x00", b"P\x62\x01\x00\x08", b"P\x62\xff\xff",
    b"P\x62\x10\x00\x07\x0d", b"P\x63\x01\x00", b"P\x6f\x01\x00", b"P", b"P\x62",
    # XS: a swap list (any text file of the tree reads as one), taken, not found, dropped.
    b"XS:README.TXT", b"XS/GAMES/:PACMAN.PRG", b"XS:NOLIST", b"XS:", b"XS",
])


def request(command, body, crc):
    """A request as the client sends it: command, body, in the CRC form the CRC and a trailing byte."""
    if crc:
        command |= 0x80
        return bytes([command]) + body + bytes([crc8(bytes([command]) + body), 0x00])
    return bytes([command]) + body + (b"" if command == 0x4F else b"\x00")


def openreq(channel, name, crc=False):
    return request(0x4F, bytes([channel]) + name + b"\x00", crc)


def readreq(channel, length, crc=False):
    return request(0x52, bytes([channel, length & 0xFF, length >> 8]), crc)


def closereq(channel, crc=False):
    return request(0x43, bytes([channel]), crc)


def writereq(channel, data, crc=False):
    head = request(0x57, bytes([channel, len(data) & 0xFF, len(data) >> 8]), crc)
    return head + data + (bytes([crc8(data)]) if crc else b"") + b"\x00"


stream = []
for crc in (False, True):
    stream += [
        openreq(0, b"GAME", crc) + readreq(0, 254, crc) + readreq(0, 254, crc) + closereq(0, crc),
        openreq(0, b"$", crc) + readreq(0, 64, crc) + readreq(0, 0, crc) + closereq(0, crc),
        openreq(0, b"$=P", crc) + readreq(0, 96, crc),
        openreq(2, b"$", crc) + readreq(2, 255, crc),
        openreq(0, b"$:*=B", crc) + readreq(0, 1000, crc),
        openreq(1, b"NEW", crc) + writereq(1, b"ABC", crc) + writereq(1, b"", crc) + closereq(1, crc)
        + openreq(0, b"NEW", crc) + readreq(0, 5, crc),
        openreq(1, b"@0:GAME", crc) + writereq(1, bytes(range(256)), crc) + closereq(1, crc),
        openreq(2, b"DATA,S,W", crc) + writereq(2, b"X", crc) + closereq(2, crc) + openreq(2, b"DATA,S,R", crc),
        openreq(15, b"I", crc) + readreq(15, 1, crc) + readreq(15, 255, crc),
        openreq(15, b"", crc) + writereq(15, b"MD:NEWDIR\r", crc) + readreq(15, 255, crc),
        openreq(15, b"", crc) + writereq(15, b"S:GAME=S", crc) + closereq(15, crc) + readreq(15, 10, crc),
        openreq(3, b"//NOSUCH/:GAME", crc) + openreq(3, b"GAME", crc) + writereq(3, b"Z", crc),
        openreq(0, b"", crc) + writereq(2, b"Q", crc) + readreq(7, 3, crc),
        openreq(0, b"G*/PAC*", crc) + readreq(0, 0, crc),
    ]
# Broken frames: a wrong CRC, a header cut short, a name of 255 bytes, unknown bytes.
stream += [
    bytes([0xC3, 0x02, 0x5C, 0x00]) + readreq(15, 255),
    bytes([0xC3, 0x02, 0x5D, 0x00]),
    bytes([0xD2, 0x00, 0x00, 0x01, 0x58, 0x00]),
    bytes([0xD7, 0x01, 0x03, 0x00, 0x79, 0x00]),
    bytes([0xCF, 0x00, 0x41, 0x42, 0x00, 0xDD, 0x00]),
    bytes([0xCF, 0x00, 0x41, 0x42, 0x00, 0xDE, 0x00]),
    openreq(1, b"X") + bytes([0xD7, 0x01, 0x03, 0x00, 0x79, 0x00, 0x41, 0x42, 0x43, 0x35, 0x00]),
    bytes([0x52, 0x00]),
    bytes([0x4F, 0x00]) + b"A" * 300,
    bytes([0x00, 0x80, 0x4E, 0x12, 0x00]) + readreq(0x1F, 5),
    openreq(1, b"BIG") + request(0x57, bytes([1, 0xFF, 0xFF]), False) + b"\x55" * 1000,
]
# A client that stops taking the server's bytes part-way (the 0xFE prefix of the fuzz target).
stream += [
    bytes([0xFE, 5]) + openreq(0, b"GAME") + readreq(0, 254),
    bytes([0xFE, 1]) + openreq(1, b"NEW") + writereq(1, b"ABC") + closereq(1),
    bytes([0xFE, 40]) + openreq(0, b"$") + readreq(0, 500) + readreq(0, 500),
]
# A new disk made on the host and entered, a file saved into it and listed; the next input must
# start outside it again.
stream += [
    openreq(15, b"N:X,ID") + openreq(15, b"CD:X") + openreq(1, b"FILE") + writereq(1, b"ABCD") + closereq(1)
    + openreq(0, b"$") + readreq(0, 0),
    openreq(15, b"N:X,ID") + openreq(15, b"CD:X") + openreq(1, b"OPEN") + writereq(1, b"AB"),
]
write("stream", stream)

# zip: archives as Python's zipfile and gzip write them: stored and deflated members, a folder,
# a UTF-8 name, a ZIP in a ZIP, and a gzip.
import gzip, io, zipfile


def zipped(members, method=zipfile.ZIP_DEFLATED):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", method) as z:
        for name, data in members:
            info = zipfile.ZipInfo(name, date_time=(2020, 1, 2, 3, 4, 6))  # the same seeds on every run
            info.compress_type = zipfile.ZIP_STORED if name.endswith("/") else method
            z.writestr(info, data)
    return out.getvalue()


program = bytes([0x01, 0x08]) + bytes((i * 7) & 0xFF for i in range(300))
write("zip", [
    zipped([("hello.prg", program)], zipfile.ZIP_STORED),
    zipped([("hello.prg", program), ("notes.seq", b"NOTES" * 40)]),
    zipped([("games/", b""), ("games/one.prg", program), ("deep/er/two.prg", program[:50])]),
    zipped([("gr\u00fc\u00dfe.prg", program)]),
    zipped([("inner.zip", zipped([("x.prg", program)])), ("game.p00", b"C64File\x00GAME" + bytes(14) + program)]),
    gzip.compress(program, mtime=0),
])

# g64 and lynx: pieces of what cc1541 and cbmconvert write, made by those tools on this machine.
# A whole G64 is longer than the fuzzers take (4 KiB): a seed keeps cc1541's header and tables
# and the first 3,400 bytes of one track (about nine sectors), the table pointing there.
import os, shutil, struct, subprocess, tempfile

tools = tempfile.mkdtemp()
try:
    def run(*args):
        subprocess.run(args, cwd=tools, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def pc64(host, name, recordlength, data):
        with open(os.path.join(tools, host), "wb") as f:
            f.write(b"C64File\x00" + name.ljust(16, b"\xa0") + b"\x00" + bytes([recordlength]) + data)

    pc64("game.p00", b"GAME", 0, program)
    pc64("notes.s00", b"NOTES", 0, b"NOTES\r" * 30)
    pc64("recs.r00", b"RECS", 20, bytes((i * 13) & 0xFF for i in range(60)))
    run("cbmconvert", "-D4", "disk.d64", "-p", "game.p00", "notes.s00", "recs.r00")
    run("cc1541", "-q", "-g", "disk.g64", "disk.d64")
    g64 = open(os.path.join(tools, "disk.g64"), "rb").read()
    entries = g64[9]
    tables = 12 + 8 * entries

    def onetrack(track, entry_list, keep=3400):
        at = struct.unpack_from("<I", g64, 12 + 4 * 2 * (track - 1))[0]
        data = g64[at + 2:at + 2 + keep]
        head = bytearray(g64[:tables])
        head[12:12 + 4 * entries] = bytes(4 * entries)
        for entry in entry_list:
            struct.pack_into("<I", head, 12 + 4 * entry, tables)
        return bytes(head) + struct.pack("<H", len(data)) + data

    g64seeds = [onetrack(18, [34]), onetrack(1, [0]), onetrack(18, [34, 35]), onetrack(19, [36], 800), g64[:4096]]
    run("cbmconvert", "-L", "all.lnx", "-p", "game.p00", "notes.s00", "recs.r00")
    run("cbmconvert", "-L", "one.lnx", "-p", "notes.s00")
    lynx = open(os.path.join(tools, "all.lnx"), "rb").read()
    lynxseeds = [lynx, open(os.path.join(tools, "one.lnx"), "rb").read(), lynx[:len(lynx) - 100], lynx[:300]]
finally:
    shutil.rmtree(tools)
write("g64", g64seeds)
write("lynx", lynxseeds)
