#!/usr/bin/env python3
"""The benchmark: runs the real servers against the project's client and prints one table.

Every figure is measured several times and shown as median, min and max beside its target,
then explained in a sentence. Each sentence says only what this run measured: a conclusion is
written only when the run's numbers support it, and timings taken once in the past are shown
as such, with the commits they compared. Called by bench/run.sh, which builds first.
Exit status 1 when a run failed or a measurement that has a target could not be made, 3 when
every target was measured and one was missed (2 is a wrong command line); either way stderr
says which. With --advisory (the short run of the test suite, on a debug build of a busy
machine) a missed target is reported and the status stays 0: that run checks that every figure
is still made, not how good it is.
"""
import argparse
import os
import platform
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

RS232_RATE = 11520  # bytes per second at 115200 baud, 8N1
KIB = 1024
MIB = 1024 * 1024

# The links: name in the table, server program, how the bench client reaches it, kind, and
# for the cables the round trips of the register file that one byte needs (one per bit on the
# clocked-bit cable, one per half on the nibble cable).
LINKS = [
    ("clocked A", "fenneld-wa-lib", ["--cable", "wa"], "cable", 8),
    ("nibble", "fenneld-nib-lib", ["--cable", "nib"], "cable", 2),
    ("serial (pty)", "fenneld-com", ["--pty"], "serial", None),
]


class Failure(Exception):
    """A measurement that could not be made."""


def deadline_loop(seconds, what, check, interval=0.01):
    """Poll check() until it returns something true; Failure after `seconds`."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        result = check()
        if result:
            return result
        time.sleep(interval)
    raise Failure(f"timed out waiting for {what}")


def summary(values):
    return (statistics.median(values), min(values), max(values)) if values else None


def pinned(cpu):
    return (lambda: os.sched_setaffinity(0, {cpu})) if cpu is not None else None


# --- what /proc tells of a process --------------------------------------------------------

def tasks(pid):
    try:
        return sorted(os.listdir(f"/proc/{pid}/task"))
    except OSError:
        return []


def statusfields(pid, tid=None):
    path = f"/proc/{pid}/status" if tid is None else f"/proc/{pid}/task/{tid}/status"
    fields = {}
    try:
        with open(path) as f:
            for line in f:
                key, _, value = line.partition(":")
                fields[key] = value.strip()
    except OSError:
        pass
    return fields


def kib(fields, key):
    value = fields.get(key, "")
    return int(value.split()[0]) if value else None


def cpuseconds_ticks(pid):
    """utime + stime of the whole process (all threads), from /proc/<pid>/stat."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def cpuseconds_exact(pid):
    """Run time of all threads to the nanosecond where the kernel reports it, else None."""
    total = 0.0
    for tid in tasks(pid):
        try:
            with open(f"/proc/{pid}/task/{tid}/sched") as f:
                match = re.search(r"se\.sum_exec_runtime\s*:\s*([\d.]+)", f.read())
        except OSError:
            return None
        if not match:
            return None
        total += float(match.group(1)) / 1000.0
    return total


def cpuseconds(pid):
    exact = cpuseconds_exact(pid)
    return exact if exact is not None else cpuseconds_ticks(pid)


def wakeups(pid):
    """Voluntary and involuntary context switches of all threads."""
    total = 0
    for tid in tasks(pid):
        fields = statusfields(pid, tid)
        total += int(fields.get("voluntary_ctxt_switches", 0))
        total += int(fields.get("nonvoluntary_ctxt_switches", 0))
    return total


# --- the server, the bench client, strace -------------------------------------------------

class Server:
    def __init__(self, program, cwd, env, cpu):
        self.log = os.path.join(cwd, "fenneld.log")
        self.out = open(os.path.join(os.path.dirname(cwd), "server.out"), "wb")
        self.proc = subprocess.Popen([program], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                     stdout=self.out, stderr=subprocess.STDOUT,
                                     preexec_fn=pinned(cpu))
        self.pid = self.proc.pid

    def logtext(self):
        try:
            with open(self.log, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def wait_ready(self):
        def ready():
            if self.proc.poll() is not None:
                raise Failure(f"server ended at start with status {self.proc.returncode}")
            return "ready." in self.logtext()
        deadline_loop(10, "the server's first \"ready.\"", ready)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
        self.out.close()


class Client:
    """The bench client program: one command per line on its input, one answer line back."""

    def __init__(self, program, linkargs, tmp, cpu):
        self.proc = subprocess.Popen([program] + linkargs, cwd=tmp, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, bufsize=1,
                                     preexec_fn=pinned(cpu))
        self.pid = self.proc.pid
        self.first = self.answer(10)

    def answer(self, seconds):
        # The client bounds each of its waits; this bound only guards against a lost pipe.
        ready, _, _ = select.select([self.proc.stdout], [], [], seconds)
        if not ready:
            raise Failure("the bench client did not answer")
        line = self.proc.stdout.readline().strip()
        if not line.startswith("ok"):
            raise Failure(f"bench client: {line or 'ended'}")
        return line.split()[1:]

    def ask(self, command, seconds=120):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        return self.answer(seconds)

    def close(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write("quit\n")
                self.proc.stdin.flush()
                self.proc.wait(5)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait(5)


class Strace:
    """strace -c -f attached to the server for one transfer."""

    def __init__(self, pid, out):
        self.out = out
        self.proc = subprocess.Popen(["strace", "-f", "-c", "-o", out, "-p", str(pid)],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)

        def attached():
            if self.proc.poll() is not None:
                raise Failure("strace could not attach")
            ids = tasks(pid)
            return ids and all(statusfields(pid, t).get("TracerPid", "0") != "0" for t in ids)
        deadline_loop(10, "strace to attach", attached)

    def stop(self):
        """The total of calls and the calls per system call."""
        self.proc.send_signal(signal.SIGINT)
        self.proc.wait(10)
        total, each = 0, {}
        with open(self.out) as f:
            for line in f:
                words = line.split()
                if len(words) >= 5 and words[3].isdigit():
                    if words[-1] == "total":
                        total = int(words[3])
                    else:
                        each[words[-1]] = int(words[3])
        return total, each


def expect(answer, status, what):
    if answer[:1] != [status]:
        raise Failure(f"{what}: status byte {answer[:1]}, expected {status}")


def makefile(path, size):
    with open(path, "wb") as f:
        f.write(os.urandom(size))


def makedirectory(path, entries):
    os.makedirs(path, exist_ok=True)
    for i in range(entries):
        open(os.path.join(path, f"file{i:05d}.prg"), "wb").close()


def d64sectors(track):
    return 21 if track <= 17 else 19 if track <= 24 else 18 if track <= 30 else 17


def makeimage(path, files):
    """A 35-track D64 holding the files [(name, bytes)], laid out as a 1541 writes them: tracks
    17 down to 1, then 19 up to 35, at the interleave of 10; the directory on track 18 at 3."""
    offsets, at = {}, 0
    for t in range(1, 36):
        offsets[t] = at
        at += 256 * d64sectors(t)
    image = bytearray(at)
    free = {t: set(range(d64sectors(t))) for t in range(1, 36)}
    free[18] -= {0, 1}

    def sector(t, s):
        return offsets[t] + 256 * s

    order = list(range(17, 0, -1)) + list(range(19, 36))  # as a 1541 fills them
    dirsectors = [1]
    entries = []
    for name, data in files:
        chain = []
        needed = max(1, -(-len(data) // 254))
        for t in order:
            n, s = d64sectors(t), 0
            while free[t] and len(chain) < needed:
                while s not in free[t]:
                    s = (s + 1) % n
                free[t].discard(s)
                chain.append((t, s))
                s = (s + 10) % n
            if len(chain) == needed:
                break
        if len(chain) < needed:
            raise Failure("the benchmark's image is too small for its files")
        for i, (t, s) in enumerate(chain):
            piece = data[254 * i:254 * (i + 1)]
            o = sector(t, s)
            image[o + 2:o + 2 + len(piece)] = piece
            image[o:o + 2] = bytes(chain[i + 1]) if i + 1 < len(chain) else bytes([0, len(piece) + 1])
        entries.append((name, chain[0], len(chain)))
    while len(dirsectors) * 8 < len(entries):
        s = (dirsectors[-1] + 3) % 19
        while s not in free[18]:
            s = (s + 1) % 19
        free[18].discard(s)
        dirsectors.append(s)
    for i, (name, (t, s), blocks) in enumerate(entries):
        o = sector(18, dirsectors[i // 8]) + 32 * (i % 8)
        image[o + 2:o + 5] = bytes([0x82, t, s])
        image[o + 5:o + 21] = name.encode().ljust(16, b"\xa0")
        image[o + 30:o + 32] = bytes([blocks & 0xFF, blocks >> 8])
    for k, s in enumerate(dirsectors):
        o = sector(18, s)
        image[o:o + 2] = bytes([18, dirsectors[k + 1]]) if k + 1 < len(dirsectors) else bytes([0, 0xFF])
    bam = sector(18, 0)
    image[bam:bam + 4] = bytes([18, 1, 0x41, 0])
    for t in range(1, 36):
        bits = sum(1 << s for s in free[t])
        image[bam + 4 * t:bam + 4 * t + 4] = bytes([len(free[t]), bits & 0xFF, bits >> 8 & 0xFF, bits >> 16])
    image[bam + 0x90:bam + 0xAB] = b"BENCH".ljust(16, b"\xa0") + b"\xa0\xa0BE\xa02A" + b"\xa0" * 4
    with open(path, "wb") as f:
        f.write(image)


# The entries of the folder each link's session lists after its transfers.
LINKLISTING = 3000

# The largest file a D64 holds: 664 blocks of 254 bytes (the short run: 64 blocks, as the serial
# line's LOADs counted by strace there take a second for every 6 KiB).
IMAGEFILE = 664 * 254
SHORTIMAGEFILE = 64 * 254


# --- measurements -------------------------------------------------------------------------

def pingpong(settings, build, tmp):
    """Round trips a second of the register file between the two processors of the cables."""
    time.sleep(0.05)  # the server's request wait past its polls without a pause, napping
    out = subprocess.run([os.path.join(build, "bench", "fenneld-bench-client"), "--pingpong",
                          os.path.join(tmp, "pingpong"), str(settings.pingpongs),
                          str(settings.servercpu), str(settings.clientcpu)],
                         capture_output=True, text=True, timeout=60)
    words = out.stdout.split()
    if out.returncode != 0 or words[:1] != ["ok"]:
        raise Failure(f"pingpong: {out.stdout.strip()} {out.stderr.strip()}")
    return float(words[1])


STANDIN_CALL = "sched_yield"


def transfer(client, server, command, tracefile=None):
    """One timed LOAD or SAVE; with tracefile, counted by strace instead of timed."""
    tracer = Strace(server.pid, tracefile) if tracefile else None
    s0, c0, t0 = cpuseconds(server.pid), cpuseconds(client.pid), time.monotonic()
    # Under strace a link that makes system calls for each byte runs many times slower.
    try:
        seconds, moved = map(float, client.ask(command, 900 if tracer else 120))
    except BaseException:
        if tracer:  # not left attached to a server that outlives the benchmark
            tracer.proc.kill()
            tracer.proc.wait(10)
        raise
    wall = time.monotonic() - t0
    if tracer:
        total, each = tracer.stop()
        # The virtual cable gives its processor away while it waits for the client, which under
        # strace is slow: those yields are the stand-in port's, not the server's (a real port
        # makes none), so they are counted apart.
        total -= each.get(STANDIN_CALL, 0)
        return {"calls": total / (moved / KIB), "each": each, "moved": moved}
    return {"rate": moved / seconds, "servercpu": 100 * (cpuseconds(server.pid) - s0) / wall,
            "clientcpu": 100 * (cpuseconds(client.pid) - c0) / wall}


def measure_link(link, settings, build, figures, notes):
    label, program, linkargs, kind, perbyte = link
    server_path = os.path.join(build, program)
    client_path = os.path.join(build, "bench", "fenneld-bench-client")
    missing = [p for p in (server_path, client_path) if not os.access(p, os.X_OK)]
    if missing:
        raise Failure(f"{label}: not built: {', '.join(missing)}")
    with tempfile.TemporaryDirectory(prefix="fenneld-bench-") as tmp:
        serve = os.path.join(tmp, "serve")
        os.mkdir(serve)
        source = os.path.join(tmp, "source.bin")
        makefile(os.path.join(serve, "bigfile.prg"), settings.size)
        makefile(source, settings.size)
        makedirectory(os.path.join(serve, "many"), LINKLISTING)  # the peak memory with a big whole listing
        # LOAD from an image against LOAD of the same bytes from a host file, on this link.
        imagedata = os.urandom(settings.imagefile)
        makeimage(os.path.join(serve, "bench.d64"), [("BIG", imagedata)])
        with open(os.path.join(serve, "same.prg"), "wb") as f:
            f.write(imagedata)
        with open(os.path.join(tmp, "image.bin"), "wb") as f:
            f.write(imagedata)
        env = dict(os.environ)
        args = list(linkargs)
        if kind == "cable":
            port = os.path.join(tmp, "port")
            args += ["--portfile", port]
            env["LD_LIBRARY_PATH"] = os.path.join(build, "virtualcable")
            env["FENNELD_PORTFILE"] = port
        # The cables run pinned, so that each transfer can be set against the round trip of
        # the same two processors. The serial line is not: its bytes pass through the kernel's
        # pseudo-terminal workers on other processors, which pinning only slows.
        pin = kind == "cable" and settings.servercpu is not None
        servercpu, clientcpu = (settings.servercpu, settings.clientcpu) if pin else (None, None)
        # The client's lines are set idle before the server looks at them.
        client = Client(client_path, args, tmp, clientcpu)
        server = None
        try:
            if kind == "serial":
                env["FENNELD_COM2"] = client.first[0]
            server = Server(server_path, serve, env, servercpu)
            server.wait_ready()

            runs = {"load": [], "save": [], "imageload": [], "sameload": []}
            counted = {}
            strace = shutil.which("strace")
            for run in range(settings.runs + (1 if strace else 0)):
                counting = run == settings.runs
                # The ceiling first: between the open and the reads the server is to see its
                # client as busy as a real one, not paused by the benchmark.
                before = pingpong(settings, build, tmp) if pin and not counting else None
                expect(client.ask("open 0 BIGFILE"), "0", "LOAD open")
                result = transfer(client, server, f"load 0 {settings.chunk} serve/bigfile.prg",
                                  os.path.join(tmp, "load.strace") if counting else None)
                # The bare round trips right before and right after: the machine drifts.
                result["bare"] = (before, pingpong(settings, build, tmp)) if before else None
                (counted.__setitem__("load", result) if counting else runs["load"].append(result))
                client.ask("close 0")
                # The same bytes back, replacing the file of the run before.
                before = pingpong(settings, build, tmp) if pin and not counting else None
                expect(client.ask("open 1 @0:SAVED"), "4", "SAVE open")
                result = transfer(client, server, f"save 1 {settings.chunk} source.bin",
                                  os.path.join(tmp, "save.strace") if counting else None)
                result["bare"] = (before, pingpong(settings, build, tmp)) if before else None
                (counted.__setitem__("save", result) if counting else runs["save"].append(result))
                client.ask("close 1")
                with open(source, "rb") as a, open(os.path.join(serve, "saved,prg"), "rb") as b:
                    if a.read() != b.read():
                        raise Failure("the saved file differs from what was sent")
                # The file in the image and the same bytes from a host file, one after the other.
                for op, name in (("imageload", "/BENCH/:BIG"), ("sameload", "SAME")):
                    expect(client.ask(f"open 0 {name}"), "0", f"{op} open")
                    result = transfer(client, server, f"load 0 {settings.chunk} image.bin",
                                      os.path.join(tmp, op + ".strace") if counting else None)
                    (counted.__setitem__(op, result) if counting else runs[op].append(result))
                    client.ask("close 0")
            # The biggest listing over the link, so that the peak memory includes one.
            expect(client.ask("open 0 $/MANY/:*"), "0", "listing open")
            client.ask("drain 0")
            client.ask("close 0")

            for op in ("imageload", "sameload"):
                figures[(label, op)] = summary([r["rate"] for r in runs[op]])
                figures[(label, op + "ratio")] = summary(
                    [100 * a["rate"] / b["rate"] for a, b in zip(runs["imageload"], runs["sameload"])])
                if op in counted:
                    figures[(label, op + "calls")] = counted[op]["calls"]
                    figures[(label, op + "each")] = counted[op]["each"]
                    figures[(label, op + "moved")] = counted[op]["moved"]
            for op in ("load", "save"):
                figures[(label, op)] = summary([r["rate"] for r in runs[op]])
                figures[(label, op + "servercpu")] = summary([r["servercpu"] for r in runs[op]])
                figures[(label, op + "clientcpu")] = summary([r["clientcpu"] for r in runs[op]])
                if pin:
                    # Each run against the bare round trips measured right before and after
                    # it, as the machine's speed drifts between runs.
                    figures[(label, op + "runs")] = [
                        {"rate": r["rate"], "trips": r["rate"] * perbyte, "before": r["bare"][0],
                         "after": r["bare"][1]} for r in runs[op]]
                    figures.setdefault("roundtrips", []).extend(
                        v for r in runs[op] for v in r["bare"])
                if op in counted:
                    figures[(label, op + "calls")] = counted[op]["calls"]
                    figures[(label, op + "each")] = counted[op]["each"]
                    figures[(label, op + "moved")] = counted[op]["moved"]
            if not strace:
                notes.append(f"{label}: system calls not counted: strace is not installed.")

            # Idle: the server waits for a request with the client attached and silent, once
            # its request wait has settled at the idle poll (within 2 s of the last request).
            time.sleep(2.5)
            window = settings.idle / settings.idle_windows
            cpu, wake = [], []
            ticks0, start = cpuseconds_ticks(server.pid), time.monotonic()
            for _ in range(settings.idle_windows):
                t0, c0, w0 = time.monotonic(), cpuseconds(server.pid), wakeups(server.pid)
                time.sleep(window)
                t1, c1, w1 = time.monotonic(), cpuseconds(server.pid), wakeups(server.pid)
                cpu.append(100.0 * (c1 - c0) / (t1 - t0))
                wake.append((w1 - w0) / (t1 - t0))
            figures[(label, "idleticks")] = (100.0 * (cpuseconds_ticks(server.pid) - ticks0)
                                             / (time.monotonic() - start))
            figures[(label, "idlecpu")] = summary(cpu)
            figures[(label, "wakeups")] = summary(wake)
            status = statusfields(server.pid)
            figures[(label, "peak")] = kib(status, "VmHWM")
            figures[(label, "rss")] = (kib(status, "RssAnon"), kib(status, "RssFile"))
        except Failure as e:
            tail = server.logtext().splitlines()[-6:] if server else []
            raise Failure(f"{label}: {e}; the server's log ends: {' | '.join(tail)}") from e
        finally:
            client.close()
            if server:
                server.stop()


# --- the costs of image requests and the memory of big listings ------------------------------

# The images whose requests are counted: the kind, its host name, the name the drive lists it
# under, and the size of a blank one (the server's N formats it).
COSTIMAGES = (("D64", "cost64.d64", "COST64", 174848), ("D81", "cost81.d81", "COST81", 819200))
COSTCHUNKS = (254, 8 * KIB, 64 * KIB)
COSTRECORD = 254  # one record a data sector
COSTRECORDS = 100
# The listings whose peak memory is taken, each by a server of its own (the short run: smaller).
MEMORYSIZES = (10000, 65000)
SHORTMEMORYSIZES = (1000, 3000)
MEMORYTARGETS = {10000: 4096, 65000: 6144}
# The calls per KiB at 254-byte requests counted by this same run on the commit before the image
# requests kept what they read: the rows' targets are half of them.
COSTBEFORECOMMIT = "8e77b94"
COSTBEFORE = {("D64", "save"): 68.5, ("D64", "load"): 28.2, ("D64", "recwrite"): 68.8, ("D64", "recread"): 56.7,
              ("D81", "save"): 88.7, ("D81", "load"): 28.2, ("D81", "recwrite"): 76.8, ("D81", "recread"): 56.7}


def rchar(pid):
    """The bytes the process has read through read-like system calls, from /proc/<pid>/io."""
    with open(f"/proc/{pid}/io") as f:
        for line in f:
            if line.startswith("rchar:"):
                return int(line.split()[1])
    raise Failure("no rchar in /proc/<pid>/io")


class Session:
    """The nibble-cable server in its own folder with the bench client attached."""

    def __init__(self, build, tmp, serve, cpus):
        label, program, linkargs, kind, _ = LINKS[1]
        port = os.path.join(tmp, "port")
        env = dict(os.environ, LD_LIBRARY_PATH=os.path.join(build, "virtualcable"), FENNELD_PORTFILE=port)
        servercpu, clientcpu = cpus
        self.client = Client(os.path.join(build, "bench", "fenneld-bench-client"),
                             list(linkargs) + ["--portfile", port], tmp, clientcpu)
        self.server = None
        try:
            self.server = Server(os.path.join(build, program), serve, env, servercpu)
            self.server.wait_ready()
        except BaseException:
            self.close()
            raise

    def ask(self, command, status=None, seconds=120):
        answer = self.client.ask(command, seconds)
        if status is not None:
            expect(answer, status, command)
        return answer

    def close(self):
        self.client.close()
        if self.server:
            self.server.stop()


def measure_imagecosts(settings, build, figures, notes):
    """System calls per KiB of image LOADs, SAVEs and relative-file records at several request
    sizes, counted by strace over the server, and the bytes read from the image per byte loaded."""
    if not shutil.which("strace"):
        notes.append("image request costs: not counted: strace is not installed.")
        return
    cpus = (settings.servercpu, settings.clientcpu)
    with tempfile.TemporaryDirectory(prefix="fenneld-bench-") as tmp:
        serve = os.path.join(tmp, "serve")
        os.mkdir(serve)
        data = os.path.join(tmp, "data.bin")
        makefile(data, IMAGEFILE)  # the short run too: the nibble cable is fast under strace
        records = os.path.join(tmp, "records.bin")
        with open(records, "wb") as f:  # every record ends in a byte that is not 0x00
            f.write(bytes(b % 255 + 1 for b in os.urandom(COSTRECORD * COSTRECORDS)))
        for _, host, _, size in COSTIMAGES:
            with open(os.path.join(serve, host), "wb") as f:
                f.truncate(size)
        session = Session(build, tmp, serve, cpus)
        try:
            counted = 0
            for kind, _, name, _ in COSTIMAGES:
                session.ask(f"open 15 CD:{name}", "2")
                session.ask("open 15 N:BENCH,BE", "2")
                for chunk in COSTCHUNKS:
                    counted += 1
                    trace = os.path.join(tmp, f"{counted}.strace")
                    session.ask("open 1 DATA", "4")
                    figures[("cost", kind, "save", chunk)] = transfer(
                        session.client, session.server, f"save 1 {chunk} data.bin", trace + "s")
                    session.ask("close 1")
                    session.ask("open 0 DATA", "0")
                    before = rchar(session.server.pid)
                    result = transfer(session.client, session.server, f"load 0 {chunk} data.bin", trace + "l")
                    result["read"] = (rchar(session.server.pid) - before) / result["moved"]
                    figures[("cost", kind, "load", chunk)] = result
                    session.ask("close 0")
                    session.ask("open 15 S:DATA", "2")
                # The records written once to make them, then overwritten and read, counted.
                session.ask(f"relopen 2 {COSTRECORD} RECORDS")
                session.client.ask(f"recwrite 2 {COSTRECORD} records.bin")
                for op in ("recwrite", "recread"):
                    figures[("cost", kind, op, COSTRECORD)] = transfer(
                        session.client, session.server, f"{op} 2 {COSTRECORD} records.bin",
                        os.path.join(tmp, f"{kind}{op}.strace"))
                session.ask("close 2")
                session.ask("open 15 CD_", "2")
        except Failure as e:
            tail = session.server.logtext().splitlines()[-6:] if session.server else []
            raise Failure(f"image request costs: {e}; the server's log ends: {' | '.join(tail)}") from e
        finally:
            session.close()


def maketape(path, records):
    """A T64 archive of that many records, each a file of three bytes."""
    header = bytearray(64)
    header[0:32] = b"C64 tape image file".ljust(32, b"\0")
    header[0x20:0x26] = bytes([1, 1, records & 0xFF, records >> 8, records & 0xFF, records >> 8])
    header[0x28:0x40] = b"MANY".ljust(24, b" ")
    table = bytearray(32 * records)
    start = 64 + 32 * records
    for i in range(records):
        at = start + 3 * i
        table[32 * i:32 * i + 16] = bytes([1, 0x82, 0x01, 0x08, 0x04, 0x08, 0, 0]) + at.to_bytes(4, "little") + bytes(4)
        table[32 * i + 16:32 * i + 32] = f"F{i}".encode().ljust(16, b" ")
    with open(path, "wb") as f:
        f.write(header + table + bytes(3 * records))


def measure_listingmemory(settings, build, figures):
    """The peak resident memory of a server whose only request is a "$" of a big folder, or of
    a tape archive of as many records as its header can count."""
    cpus = (settings.servercpu, settings.clientcpu)
    for n in settings.memory_sizes + ("tape",):
        with tempfile.TemporaryDirectory(prefix="fenneld-bench-") as tmp:
            serve = os.path.join(tmp, "serve")
            if n == "tape":
                os.mkdir(serve)
                maketape(os.path.join(serve, "many.t64"), settings.tape_records)
            else:
                makedirectory(serve, n)
            session = Session(build, tmp, serve, cpus)
            try:
                started = kib(statusfields(session.server.pid), "VmHWM")
                if n == "tape":
                    session.ask("open 15 CD:MANY", "2")
                session.ask("open 0 $", "0")
                listed = int(session.ask("drain 0")[0])
                session.ask("close 0")
                figures[("memory", n)] = kib(statusfields(session.server.pid), "VmHWM")
                figures[("memorystart", n)] = started
                figures[("memorylines", n)] = listed // 32 - 2
            finally:
                session.close()


ARCHIVEMEMBERS = 500
ARCHIVEPEAK = 8192  # KiB, with a D81 in a ZIP entered


def measure_archives(settings, build, figures):
    """"$" of a ZIP of many members, and a CD into a D64 inside a ZIP with the first and second
    LOAD from it against the same on the D64 unzipped, timed in-process (the server's own part of
    the requests, no transfer); the peak resident memory once a D81 in a ZIP is entered."""
    program = os.path.join(build, "bench", "fenneld-bench-archives")
    if not os.access(program, os.X_OK):
        raise Failure(f"archives: not built: {program}")
    with tempfile.TemporaryDirectory(prefix="fenneld-bench-") as tmp:
        makeimage(os.path.join(tmp, "plain.d64"), [("BIG", os.urandom(settings.imagefile))])
        with zipfile.ZipFile(os.path.join(tmp, "bench.zip"), "w", zipfile.ZIP_DEFLATED) as z:
            z.write(os.path.join(tmp, "plain.d64"), "bench.d64")
        with zipfile.ZipFile(os.path.join(tmp, "many.zip"), "w", zipfile.ZIP_DEFLATED) as z:
            for i in range(ARCHIVEMEMBERS):
                z.writestr(f"game{i:03d}.prg", b"\x01\x08" + os.urandom(200 + i))
        with zipfile.ZipFile(os.path.join(tmp, "big.zip"), "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("disk.d81", bytes(819200))
        out = subprocess.run([program, str(settings.listing_runs), tmp], capture_output=True, text=True,
                             timeout=120, preexec_fn=pinned(settings.servercpu))
        if out.returncode != 0:
            raise Failure(f"fenneld-bench-archives: {out.stderr.strip()}")
        times = {}
        for line in out.stdout.splitlines():
            words = line.split()
            if words[0] == "peak":
                figures[("archivepeak",)] = int(words[1])
            else:
                times.setdefault(words[0], []).append(float(words[2]))
        for kind, values in times.items():
            figures[("archive", kind)] = summary(values)
        for op in ("cd", "first", "second"):
            figures[("archive", op + "ratio")] = summary(
                [a / b for a, b in zip(times["zip" + op], times["plain" + op]) if b > 0])


def measure_ziploads(settings, build, figures):
    """LOADs over the nibble cable of a file of a D64 inside a ZIP, the first after the ZIP changed
    and the second, each against the same LOAD from the D64 unzipped in the same run: a server of
    their own, so that the links' peak memory stays the figure of a session without archives."""
    cpus = (settings.servercpu, settings.clientcpu)
    with tempfile.TemporaryDirectory(prefix="fenneld-bench-") as tmp:
        serve = os.path.join(tmp, "serve")
        os.mkdir(serve)
        imagedata = os.urandom(settings.imagefile)
        makeimage(os.path.join(serve, "bench.d64"), [("BIG", imagedata)])
        with zipfile.ZipFile(os.path.join(serve, "zipped.zip"), "w", zipfile.ZIP_DEFLATED) as z:
            z.write(os.path.join(serve, "bench.d64"), "bench.d64")
        with open(os.path.join(tmp, "image.bin"), "wb") as f:
            f.write(imagedata)
        session = Session(build, tmp, serve, cpus)
        runs = {"plain": [], "zipfirst": [], "zipsecond": []}
        try:
            for run in range(settings.runs):
                stamp = time.time() + run + 1
                os.utime(os.path.join(serve, "zipped.zip"), (stamp, stamp))
                for op, name in (("plain", "/BENCH/:BIG"), ("zipfirst", "/ZIPPED/BENCH/:BIG"),
                                 ("zipsecond", "/ZIPPED/BENCH/:BIG")):
                    session.ask(f"open 0 {name}", "0")
                    runs[op].append(transfer(session.client, session.server, f"load 0 {settings.chunk} image.bin"))
                    session.ask("close 0")
        finally:
            session.close()
        for op in ("zipfirst", "zipsecond"):
            figures[("ziploadratio", op)] = summary([b["rate"] / a["rate"] for a, b in zip(runs[op], runs["plain"])])


# The pauses before a request (ms) and the requests that follow each: in the full run, in the
# short one (0: not in the short run, whose whole time the test suite pays).
PAUSES = [(0, 100, 10), (10, 100, 10), (30, 100, 10), (100, 100, 5), (300, 50, 3), (1000, 30, 2),
          (10000, 3, 0)]
# The cables whose request wait is timed; the short run times the first only.
PAUSELINKS = ("nibble", "clocked A")
# The request sizes whose system calls are counted for a host LOAD and SAVE, and the file they move
# (the short run too: over the nibble cable it takes seconds, and a smaller file would count the
# naps of the wait before the transfer as much as the transfer's own calls).
CALLSIZES = (254, 8192, 65536)
CALLFILE = MIB
# What those rows counted at commit 8e77b94 (the last before the request wait backed off and the
# deadline stopped costing system calls at each request), on nibble and clocked A alike: 28.5,
# 32.3, 1.13, 1.00, 0.15 and 0.13 calls/KiB. Small requests, where the calls a request costs
# weigh, must cost at most half of that; larger ones, whose calls are mostly the transfer's own
# and the waits' between requests, no more than then.
CALLTARGETS = {("load", 254): 14.2, ("save", 254): 16.1, ("load", 8192): 1.13, ("save", 8192): 1.0,
               ("load", 65536): 0.15, ("save", 65536): 0.13}


def percentile99(values):
    """The 99th percentile by nearest rank: of fewer than 100 values, the highest."""
    ordered = sorted(values)
    return ordered[max(0, -(-99 * len(ordered) // 100) - 1)]


def measure_pauses(link, settings, build, figures):
    """Requests after pauses, timed by the client from its request signal to the status byte:
    one-byte reads of a host file, whose bytes come from the stream's buffer, so that the figure
    is the request wait's and the link's. The server's processor time over each series gives its cost
    per request. Then a host LOAD and SAVE in requests of each of CALLSIZES, counted by strace."""
    label, program, linkargs, kind, _ = link
    server_path = os.path.join(build, program)
    client_path = os.path.join(build, "bench", "fenneld-bench-client")
    with tempfile.TemporaryDirectory(prefix="fenneld-bench-") as tmp:
        serve = os.path.join(tmp, "serve")
        os.mkdir(serve)
        data = os.urandom(settings.callfile)
        for where in (os.path.join(serve, "calls.prg"), os.path.join(tmp, "calls.bin")):
            with open(where, "wb") as f:
                f.write(data)
        port = os.path.join(tmp, "port")
        env = dict(os.environ, LD_LIBRARY_PATH=os.path.join(build, "virtualcable"), FENNELD_PORTFILE=port)
        pin = settings.servercpu is not None
        client = Client(client_path, list(linkargs) + ["--portfile", port], tmp,
                        settings.clientcpu if pin else None)
        server = None
        try:
            server = Server(server_path, serve, env, settings.servercpu if pin else None)
            server.wait_ready()
            expect(client.ask("open 0 CALLS"), "0", "paced open")
            for gap, full, short in PAUSES:
                count = short if settings.short else full
                if not count:
                    continue
                c0, t0 = cpuseconds(server.pid), time.monotonic()
                words = client.ask(f"paced 0 {gap} {count}", 60 + gap * count / 1000)
                wall, cpu = time.monotonic() - t0, cpuseconds(server.pid) - c0
                figures[(label, "pause", gap)] = [int(w) / 1000.0 for w in words[1:]]
                figures[(label, "pacedrate", gap)] = count / float(words[0])
                figures[(label, "pacedcpu", gap)] = (100.0 * cpu / wall, 1e6 * cpu / count)
            client.ask("close 0")
            if shutil.which("strace"):
                for size in CALLSIZES:
                    for op, name, answer in (("load", "0 CALLS", "0"), ("save", "1 @0:CALLSAVED", "4")):
                        channel = name[0]
                        expect(client.ask(f"open {name}"), answer, f"{op} open")
                        counted = transfer(client, server, f"{op} {channel} {size} calls.bin",
                                           os.path.join(tmp, f"{op}{size}.strace"))
                        client.ask(f"close {channel}")
                        figures[(label, "callsat", op, size)] = counted
                with open(os.path.join(serve, "callsaved,prg"), "rb") as f:
                    if f.read() != data:
                        raise Failure("the file saved in small requests differs from what was sent")
        except Failure as e:
            tail = server.logtext().splitlines()[-6:] if server else []
            raise Failure(f"{label}, requests after pauses: {e}; the server's log ends: {' | '.join(tail)}") from e
        finally:
            client.close()
            if server:
                server.stop()


def commitof(build):
    """The commit of the source tree a build was made from, with a mark when it had changes."""
    source = None
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith("CMAKE_HOME_DIRECTORY:"):
                    source = line.strip().split("=", 1)[1]
    except OSError:
        return "unknown"
    if not source:
        return "unknown"
    head = subprocess.run(["git", "-C", source, "rev-parse", "--short", "HEAD"], capture_output=True, text=True)
    dirty = subprocess.run(["git", "-C", source, "status", "--porcelain", "--untracked-files=no"],
                           capture_output=True, text=True)
    if head.returncode != 0:
        return "unknown"
    return head.stdout.strip() + (" with uncommitted changes" if dirty.stdout.strip() else "")


def sourceof(build):
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith("CMAKE_HOME_DIRECTORY:"):
                    return line.strip().split("=", 1)[1]
    except OSError:
        pass
    return None


def between(before, after):
    """The commits from the before build's to the after build's that touch the measured
    programs, one line each, as git tells them; empty when git cannot."""
    a, b = sourceof(after), sourceof(before)
    if not a or not b:
        return []
    base = subprocess.run(["git", "-C", b, "rev-parse", "HEAD"], capture_output=True, text=True)
    if base.returncode != 0:
        return []
    log = subprocess.run(["git", "-C", a, "log", "--format=%h %s", f"{base.stdout.strip()}..HEAD", "--",
                          "virtualcable", "client", "link", "server", "state", "drive", "platform"],
                         capture_output=True, text=True)
    return log.stdout.splitlines() if log.returncode == 0 else []


def compare(settings, figures):
    """The cable transfers of an earlier build against this one, in the same run: a session of
    each, both idle but for the transfer of the moment, their runs alternated."""
    builds = {"before": settings.before, "after": settings.build}
    for label, program, linkargs, kind, perbyte in LINKS:
        if kind != "cable":
            continue
        missing = [os.path.join(b, p) for b in builds.values()
                   for p in (program, os.path.join("bench", "fenneld-bench-client"))
                   if not os.access(os.path.join(b, p), os.X_OK)]
        if missing:
            raise Failure(f"before and after, {label}: not built: {', '.join(missing)}")
        pin = settings.servercpu is not None
        with tempfile.TemporaryDirectory(prefix="fenneld-bench-") as tmp:
            sessions = {}
            try:
                for which, build in builds.items():
                    where = os.path.join(tmp, which)
                    serve = os.path.join(where, "serve")
                    os.makedirs(serve)
                    makefile(os.path.join(serve, "bigfile.prg"), settings.size)
                    makefile(os.path.join(where, "source.bin"), settings.size)
                    port = os.path.join(where, "port")
                    env = dict(os.environ, LD_LIBRARY_PATH=os.path.join(build, "virtualcable"),
                               FENNELD_PORTFILE=port)
                    client = Client(os.path.join(build, "bench", "fenneld-bench-client"),
                                    list(linkargs) + ["--portfile", port], where,
                                    settings.clientcpu if pin else None)
                    sessions[which] = (client, None)
                    server = Server(os.path.join(build, program), serve, env,
                                    settings.servercpu if pin else None)
                    sessions[which] = (client, server)
                    server.wait_ready()
                rates = {(w, op): [] for w in builds for op in ("load", "save")}
                for run in range(settings.runs):
                    order = ("before", "after") if run % 2 == 0 else ("after", "before")
                    for which in order:
                        client, server = sessions[which]
                        expect(client.ask("open 0 BIGFILE"), "0", "LOAD open")
                        rates[(which, "load")].append(
                            transfer(client, server, f"load 0 {settings.chunk} serve/bigfile.prg")["rate"])
                        client.ask("close 0")
                        expect(client.ask("open 1 @0:SAVED"), "4", "SAVE open")
                        rates[(which, "save")].append(
                            transfer(client, server, f"save 1 {settings.chunk} source.bin")["rate"])
                        client.ask("close 1")
                figures[("compare", label)] = rates
            except Failure as e:
                raise Failure(f"before and after, {label}: {e}") from e
            finally:
                for client, server in sessions.values():
                    client.close()
                    if server:
                        server.stop()


def measure_listing(settings, build, figures):
    program = os.path.join(build, "bench", "fenneld-bench-listing")
    if not os.access(program, os.X_OK):
        raise Failure(f"listings: not built: {program}")
    with tempfile.TemporaryDirectory(prefix="fenneld-bench-") as tmp:
        dirs = []
        for n in settings.listing_sizes:
            d = os.path.join(tmp, f"d{n}")
            makedirectory(d, n)
            os.mkdir(os.path.join(d, "sub"))  # what the timed CD:SUB resolves to
            dirs.append(d)
        full = os.path.join(tmp, "full144.d64")
        makeimage(full, [(f"FILE{i:03d}", b"x" * 10) for i in range(144)])
        dirs.append(full)
        out = subprocess.run([program, str(settings.listing_runs)] + dirs, capture_output=True,
                             text=True, timeout=120, preexec_fn=pinned(settings.servercpu))
        if out.returncode != 0:
            raise Failure(f"fenneld-bench-listing: {out.stderr.strip()}")
        times, sizes = {}, {}
        for line in out.stdout.splitlines():
            kind, d, run, us, size = line.split()
            times.setdefault((kind, d), []).append(float(us) / 1000.0)
            if kind == "listing":
                sizes[d] = int(size)
        figures[("listing", "image")] = summary(times[("listing", full)])
        figures[("listinglines", "image")] = sizes[full] // 32 - 2
        for n, d in zip(settings.listing_sizes, dirs):
            figures[("listing", n)] = summary(times[("listing", d)])
            # The header and the "BLOCKS USED." records are not lines of entries.
            figures[("listinglines", n)] = sizes[d] // 32 - 2
            names, resolve = times[("names", d)], times[("resolve", d)]
            figures[("names", n)] = summary(names)
            figures[("resolve", n)] = summary(resolve)
            # Each resolution against the bare read of the names right before it.
            figures[("resolvevsnames", n)] = summary([r / b for r, b in zip(resolve, names) if b > 0])


# The bytes of every file of the request folders after a PC64 header: a load address and a few
# bytes, one page of a file.
FOLDERBODY = b"\x01\x08" + bytes(range(8))
PC64MAGIC = b"C64File\0"
FORMS = ("pc64", "plain")
REQUESTS = ("load", "list")


def makefolders(path, n):
    """A folder of n PC64 files and one of n plain names that list alike: file00000.p00 whose
    header names GAME00000 against game00000.prg, the same bytes after the header. Half the
    headers pad the name with 0x00, half with 0xA0, as both occur. The host names differ from
    the header's, so a LOAD of GAME… finds a PC64 file only by its header. Returns the two
    folders and the name that lists last in both."""
    folders = {form: os.path.join(path, f"{form}-{n}") for form in FORMS}
    for folder in folders.values():
        os.mkdir(folder)
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL
    for i in range(n):
        name = f"GAME{i:05d}".encode()
        header = PC64MAGIC + name.ljust(16, b"\xa0" if i % 2 else b"\0") + b"\0\0"
        for where, data in ((f"{folders['pc64']}/file{i:05d}.p00", header + FOLDERBODY),
                            (f"{folders['plain']}/game{i:05d}.prg", FOLDERBODY)):
            fd = os.open(where, flags, 0o644)
            try:
                os.write(fd, data)
            finally:
                os.close(fd)
    return folders, f"GAME{n - 1:05d}"


def measure_requests(settings, build, figures):
    """The LOAD by name and the "$" in folders of PC64 files and of plain names, warm and cold."""
    program = os.path.join(build, "bench", "fenneld-bench-requests")
    if not os.access(program, os.X_OK):
        raise Failure(f"requests: not built: {program}")
    with tempfile.TemporaryDirectory(prefix="fenneld-bench-") as tmp:
        args, where = [], {}
        for n in settings.request_sizes:
            folders, name = makefolders(tmp, n)
            figures[("requestname", n)] = name
            for form in FORMS:
                where[(form, n)] = folders[form]
                args += [folders[form], name]
        # Pages still dirty are not dropped: the cold runs need the files on the disk.
        os.sync()
        out = subprocess.run([program, str(settings.listing_runs), str(settings.coldruns)] + args,
                             capture_output=True, text=True, timeout=900,
                             preexec_fn=pinned(settings.servercpu))
        if out.returncode != 0:
            raise Failure(f"fenneld-bench-requests: {out.stderr.strip()}")
        times, sizes, resident = {}, {}, {}
        for line in out.stdout.splitlines():
            kind, d, _, us, count = line.split()
            times.setdefault((kind, d), []).append(float(us) / 1000.0)
            if kind == "dropped":
                resident[d] = max(resident.get(d, 0), int(count))
            elif kind.endswith("list"):
                sizes[d] = int(count)
        for (form, n), d in where.items():
            for op in REQUESTS:
                figures[("request", form, op, "warm", n)] = summary(times.get((op, d), []))
                figures[("request", form, op, "cold", n)] = summary(times.get(("cold" + op, d), []))
            figures[("requestlines", form, n)] = sizes[d] // 32 - 2 if d in sizes else None
            figures[("requestdrop", form, n)] = summary(times.get(("dropped", d), []))
            figures[("requestresident", form, n)] = resident.get(d)


def measure_relative(settings, build, figures):
    program = os.path.join(build, "bench", "fenneld-bench-relative")
    if not os.access(program, os.X_OK):
        raise Failure(f"relative files: not built: {program}")
    with tempfile.TemporaryDirectory(prefix="fenneld-bench-") as tmp:
        out = subprocess.run([program, str(settings.listing_runs), tmp], capture_output=True, text=True,
                             timeout=120, preexec_fn=pinned(settings.servercpu))
        if out.returncode != 0:
            raise Failure(f"fenneld-bench-relative: {out.stderr.strip()}")
        times, reads = {}, {}
        for line in out.stdout.splitlines():
            _, kind, run, us, count = line.split()
            times.setdefault(kind, []).append(float(us))
            reads.setdefault(kind, []).append(int(count))
        for kind in times:
            figures[("relative", kind)] = summary(times[kind])
            figures[("relativereads", kind)] = summary(reads[kind])


# --- the report ---------------------------------------------------------------------------

def machine():
    cpu = "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return f"`{' '.join(platform.uname())}`; CPU: {cpu}; nproc: {os.cpu_count()}"


def buildkind(build):
    """The build type of the measured tree, from its CMake cache."""
    cache = {}
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            for line in f:
                key, _, value = line.strip().partition("=")
                cache[key.split(":")[0]] = value
    except OSError:
        return "unknown build"
    kind = (cache.get("CMAKE_BUILD_TYPE") or "unnamed").lower() + " build"
    for option, name in (("FENNELD_SANITIZE", "AddressSanitizer"), ("FENNELD_TSAN", "ThreadSanitizer")):
        if cache.get(option, "OFF").upper() in ("ON", "1", "TRUE"):
            kind += f" with {name} (its figures say nothing of the release programs)"
    return kind


# Changes made to the server so that it is not the slow part. Their before/after timings were
# taken once, by hand, when each change was made (whole-process timings, five runs of each
# program alternated, medians); this script does not repeat them, so the page shows them as
# history with the two commits they compared, never as this run's figures.
PAST = [
    {"change": "The request wait of both cables slept 100 ms between polls even when the client's "
               "next request of a transfer came microseconds after the last answer, and 10 ms while "
               "waiting for the request line's release. For 20 ms after a served request the wait now "
               "polls without sleeping; idle it sleeps as before (link/clocked.cpp, link/nibble.cpp).",
     "before": "80949fb", "after": "3490dc0", "date": "2026-12-24",
     "figures": "`fennel load` of 1 MiB in its 8 KiB blocks: nibble cable 4.24 s before, 1.09 s after "
                "(after/before pair by pair: median 0.11, the before runs ranging from 2.7 to 11.4 s); "
                "clocked-bit wiring A 12.53 s before, 3.97 s after (median ratio 0.32)."},
    {"change": "The serial line polled before every one-byte read; it now reads first and polls only "
               "when nothing is queued (platform/posix/serialport.cpp).",
     "before": "db24c07", "after": "382646a", "date": "2026-12-24",
     "figures": "SAVE of 1 MiB over a pseudo-terminal: 4.31 s before, 2.36 s after (median ratio 0.55)."},
]

BIG = 10000  # the big folder: its listing is cut at the buffer, its names are read whole

STEADY = 0.20  # bare round trips before and after a transfer that differ by no more than this


def fmt(value, unit):
    if value is None:
        return "n/a"
    if unit in ("B/s", "KiB", "/s") and value >= 100:
        return f"{value:,.0f}"
    if unit == "%":
        return f"{value:.3f}" if value < 10 else f"{value:.0f}"
    return f"{value:.2f}" if value < 100 else f"{value:,.0f}"


def median(stats):
    return stats[0] if isinstance(stats, tuple) else stats


def spread(run):
    return abs(run["before"] - run["after"]) / max(run["before"], run["after"])


def share(run):
    """The transfer's round trips a second against the mean of the bare ones around it, in %."""
    return 100 * run["trips"] / ((run["before"] + run["after"]) / 2)


class Report:
    def __init__(self, figures, settings):
        self.figures, self.settings = figures, settings
        self.table, self.sentences, self.runs = [], [], []

    def get(self, *key):
        return self.figures.get(key if len(key) > 1 else key[0])

    def add(self, name, stats, unit, target=None, ok=None, why=None):
        if stats is None or not isinstance(stats, tuple):
            stats = (stats, stats, stats)
        med, lo, hi = stats
        verdict = "" if ok is None else ("n/a" if med is None else ("pass" if ok(med) else "**FAIL**"))
        self.table.append((name, fmt(med, unit), fmt(lo, unit), fmt(hi, unit), unit, target or "", verdict))
        if why and med is not None:
            self.sentences.append(f"**{name}**: {why}")

    def calls(self, label, key, size):
        """The sentence on the system calls of one counted transfer."""
        f = self.get
        perkib, each, moved = f((label, key + "calls")), f((label, key + "each")) or {}, f((label, key + "moved"))
        if perkib is None or not moved:
            return None
        total = round(perkib * moved / KIB)
        standin = each.get(STANDIN_CALL, 0)
        each = {n: c for n, c in each.items() if n != STANDIN_CALL}
        top = ", ".join(f"{n} {c}" for n, c in sorted(each.items(), key=lambda x: -x[1])[:4])
        per = total / moved
        why = (f"{total:,} calls while {moved:,.0f} bytes moved, {per:.{2 if per >= 0.1 else 4}f} per byte; "
               f"the most: {top or 'none'}.")
        if total * 10 < moved:
            why += f" A call for each byte would have made {moved:,.0f}: moving a byte costs no system call."
        if standin:
            why += (f" Not counted: {standin:,} {STANDIN_CALL}, made by the virtual cable while it waited "
                    f"for the client slowed down by strace; a real port makes none.")
        return why

    def requests(self):
        """LOAD by name and "$" in a folder of PC64 files and in one of plain names, warm and cold,
        and each PC64 figure against the plain one."""
        s, f = self.settings, self.get
        ops = {"load": "LOAD by name", "list": "\"$\""}
        forms = {"pc64": "PC64 files", "plain": "plain names"}
        for n in s.request_sizes:
            name = f(("requestname", n))
            for op in REQUESTS:
                for state in ("warm", "cold"):
                    for form in FORMS:
                        stats = f(("request", form, op, state, n))
                        if op == "load":
                            why = (f"the open request of {name} on channel 0, as a LOAD makes it, timed "
                                   f"in-process through the server's request handler over an in-memory link "
                                   f"(no transfer; the close after it untimed); {name} lists last of the "
                                   f"folder's {n:,} files.")
                        else:
                            lines = f(("requestlines", form, n))
                            why = f"the open request of \"$\" on channel 0, timed as the LOAD"
                            if lines is not None and lines < n:
                                # Full: the last line before the closing one counts the rest.
                                why += (f": {lines - 1:,} entry lines and one that counts the rest, where the "
                                        f"64 KiB channel buffer is full (all {n:,} names are still read and "
                                        f"ordered)")
                            elif lines is not None:
                                why += f": {lines:,} entry lines"
                            why += "."
                        if form == "pc64" and op == "load" and state == "warm":
                            why += (f" Each file is the 26-byte header naming GAME00000 to {name} (half "
                                    f"padded with 0x00, half with 0xA0) and {len(FOLDERBODY)} bytes; the plain "
                                    f"folder's game*.prg files hold the same {len(FOLDERBODY)} bytes. One "
                                    f"untimed request of each kind first; the files' pages in memory as "
                                    f"written.")
                        if state == "cold":
                            drop, res = median(f(("requestdrop", form, n))), f(("requestresident", form, n))
                            if drop is not None and res is not None:
                                first = form == FORMS[0] and op == REQUESTS[0]
                                why += (" Cold: right before each timed request every file of the folder had "
                                        "its cached pages dropped with posix_fadvise(POSIX_FADV_DONTNEED) "
                                        "(the files written and synced before), outside the timing; the "
                                        "directory and the inodes stay cached, as without root only the "
                                        "files' own pages can be dropped." if first else " Cold as above.")
                                why += (f" The drop of the folder took {drop:.0f} ms; after each, "
                                        f"{'none' if res == 0 else f'at most {res:,}'} of the {n:,} files "
                                        f"still had a page in memory (mincore).")
                                if res >= n:
                                    why += " Nothing was dropped: this figure is a warm one."
                                elif res:
                                    why += f" The reads of those {res:,} files did not go to the disk."
                        self.add(f"{ops[op]} in a folder of {n:,} {forms[form]}, {state}", stats, "ms", why=why)
                    p, q = (median(f(("request", form, op, state, n))) for form in FORMS)
                    self.add(f"{ops[op]}, {n:,} PC64 files against {n:,} plain names, {state}",
                             p / q if p and q else None, "ratio", "≤ 2", lambda v: v <= 2.0,
                             f"medians: {p:,.2f} ms against {q:,.2f} ms." if p and q else None)

    def imagecosts(self):
        """System calls per KiB of image requests by request size, and the image read per byte."""
        f = self.get
        what = {"save": "SAVE into", "load": "LOAD from", "recwrite": "records written one by one in",
                "recread": "records read one by one from"}
        for kind, _, _, _ in COSTIMAGES:
            for op in ("save", "load", "recwrite", "recread"):
                for chunk in (COSTCHUNKS if op in ("save", "load") else (COSTRECORD,)):
                    r = f(("cost", kind, op, chunk)) or {"calls": None, "each": {}, "moved": 0}
                    before = COSTBEFORE.get((kind, op)) if chunk == 254 else None
                    top = ", ".join(f"{n} {c}" for n, c in sorted(
                        ((n, c) for n, c in r["each"].items() if n != STANDIN_CALL), key=lambda x: -x[1])[:5])
                    size = f"{chunk:,}-byte requests" if op in ("save", "load") else f"{chunk}-byte records"
                    requests = max(1, -(-int(r["moved"]) // chunk))
                    first = (" after a P to record 1, the records already written once (so no extension)"
                             if op.startswith("rec") else "")
                    why = None if r["calls"] is None else (
                        f"strace -c -f over the nibble cable's server while {r['moved']:,.0f} bytes moved in "
                        f"{requests:,} requests{first}, the link's calls included: "
                        f"{r['calls'] * r['moved'] / KIB / requests:.1f} a request; the most: {top}.")
                    target, ok = None, None
                    if before is not None:
                        target = f"≤ {before / 2:.1f}"
                        ok = lambda v, b=before: v <= b / 2
                    if before is not None and why:
                        why += (f" The target is half of the {before:.1f} a KiB counted the same way on commit "
                                f"{COSTBEFORECOMMIT}.")
                    self.add(f"system calls, {what[op]} a {kind}, {size}", r["calls"], "calls/KiB", target, ok, why)
            for chunk in COSTCHUNKS:
                r = f(("cost", kind, "load", chunk)) or {"moved": 0}
                self.add(f"bytes read from the image per byte loaded, {kind}, {chunk:,}-byte requests", r.get("read"),
                         "ratio", "≤ 1.1", lambda v: v <= 1.1,
                         f"rchar of /proc/<pid>/io over the LOAD of a {r['moved']:,.0f}-byte file written into "
                         f"the blank {kind} by the SAVE before it (after its open: the directory's reads not "
                         f"counted).")

    def listingmemory(self):
        f = self.get
        peak, start, lines = f(("memory", "tape")), f(("memorystart", "tape")), f(("memorylines", "tape"))
        records = self.settings.tape_records
        self.add(f"peak resident memory after a \"$\" of a T64 of {records:,} records", peak, "KiB", "≤ 6,144",
                 lambda v: v <= 6144,
                 f"VmHWM of a nibble-cable server started beside the archive whose only requests were a CD into "
                 f"it and one \"$\" read to its end ({start:,} KiB before them); the listing sent "
                 f"{max(0, lines - 1):,} entry lines and one that counts the rest ({records:,} records read)."
                 if peak and lines is not None else None)
        for n in self.settings.memory_sizes:
            peak, start, lines = f(("memory", n)), f(("memorystart", n)), f(("memorylines", n))
            limit = MEMORYTARGETS.get(n, 4096)
            why = None
            if peak and lines is not None:
                why = (f"VmHWM of a nibble-cable server started in a folder of {n:,} empty files whose only "
                       f"request was one \"$\" of it, read to its end ({start:,} KiB before it). ")
                if lines < n:
                    why += (f"The listing sent {lines - 1:,} entry lines and one that counts the rest, where the "
                            f"64 KiB channel buffer is full; all {n:,} names were read and ordered.")
                else:
                    why += f"The listing sent {lines:,} entry lines."
            self.add(f"peak resident memory after a \"$\" of {n:,} entries", peak, "KiB", f"≤ {limit:,}",
                     lambda v, l=limit: v <= l, why)

    def pauses(self):
        """The request wait: requests after pauses, their cost, and the system calls of small requests."""
        s, f = self.settings, self.get
        for label in PAUSELINKS:
            for gap, _, _ in PAUSES:
                times = f((label, "pause", gap))
                if times is None:
                    continue
                pause = f"{gap / 1000:g} s" if gap >= 1000 else f"{gap} ms"
                short = gap <= 1000
                p99 = percentile99(times)
                self.add(f"request after a pause of {pause}, {label}", summary(times), "ms",
                         "≤ 2" if short else "≤ 100", (lambda v: v <= 2.0) if short else (lambda v: v <= 100.0),
                         f"{len(times)} one-byte reads of a host file, each after a pause of {pause} "
                         f"since the last one ended, timed by the client from its request signal to the "
                         f"status byte; the 99th percentile (nearest rank) {p99:.2f} ms.")
                self.add(f"request after a pause of {pause}, {label}: 99th percentile", p99, "ms",
                         "≤ 5" if short else "≤ 100", (lambda v: v <= 5.0) if short else (lambda v: v <= 100.0))
            cost = f((label, "pacedcpu", 1000))
            if cost:
                self.add(f"processor at one request a second, {label}", cost[0], "%", "≤ 0.5",
                         lambda v: v <= 0.5,
                         f"the server's processor time (all threads) over the series of requests a second "
                         f"apart above, against its wall time: {cost[1]:,.0f} µs for each request, its "
                         f"wait's wake-ups included.")
            rate = f((label, "pacedrate", 30))
            if rate:
                self.add(f"requests a second at pauses of 30 ms, {label}", rate, "/s", "≥ 30", lambda v: v >= 30,
                         f"the series of requests 30 ms apart above: at most {1000 / 30:.1f} a second if "
                         f"each were answered at once.")
            for size in CALLSIZES:
                for op in ("load", "save"):
                    counted = f((label, "callsat", op, size))
                    if counted is None and f((label, "pause", 0)) is None:
                        continue
                    target = CALLTARGETS[(op, size)]
                    why = None
                    if counted:
                        calls = round(counted["calls"] * counted["moved"] / KIB)
                        requests = -(-int(counted["moved"]) // min(size, 65535 if op == "save" else 65536))
                        top = ", ".join(f"{n} {c}" for n, c in sorted(counted["each"].items(), key=lambda x: -x[1])
                                        if n != STANDIN_CALL)
                        why = (f"a host file of {counted['moved'] / KIB:,.0f} KiB in {requests:,} requests, "
                               f"strace -c -f attached for that transfer only: {calls:,} calls, "
                               f"{calls / requests:.2f} a request ({top}).")
                    self.add(f"host {op.upper()} in {size:,}-byte requests: system calls, {label}",
                             counted["calls"] if counted else None, "calls/KiB", f"≤ {target:g}",
                             lambda v, t=target: v <= t, why)

    def build(self):
        s, f = self.settings, self.get
        size = f"{s.size // KIB:,} KiB"
        bare = f("roundtrips")
        if bare:
            med, lo, hi = bare
            why = (f"two processes that do nothing but answer each other's store in a shared port file, "
                   f"pinned to the processors of the cable transfers; one measurement of "
                   f"{s.pingpongs:,} round trips right before and one right after every timed cable "
                   f"transfer. They ranged from {lo:,.0f} to {hi:,.0f} a second, a factor of {hi / lo:.1f}")
            if hi / lo > 1 + STEADY:
                why += (": the machine's speed for these two processors changes from one moment to the "
                        "next, so a transfer is set only against the two measurements either side of it, "
                        f"and only when those two agree within {100 * STEADY:.0f}%.")
            else:
                why += "."
            self.add(f"bare round trips of the register file, processors {s.servercpu} and {s.clientcpu}, "
                     f"all measurements", bare, "/s", why=why)
        for label, _, _, kind, perbyte in LINKS:
            for op, key in (("LOAD", "load"), ("SAVE", "save")):
                rate = median(f((label, key)))
                busy = (median(f((label, key + "servercpu"))), median(f((label, key + "clientcpu"))))
                usage = (f" During the transfer the server used {busy[0]:.0f}% of a processor and the "
                         f"client {busy[1]:.0f}%." if busy[0] is not None else "")
                if kind == "cable":
                    unit = "one for each bit" if perbyte == 8 else "one for each half"
                    runs = f((label, key + "runs")) or []
                    why = (f"{perbyte} round trips of the register file for each byte ({unit}: a store "
                           f"of one side answered by a store of the other)" +
                           (f", so {rate:,.0f} B/s is {rate * perbyte:,.0f} round trips a second." if rate else "."))
                    steady = [r for r in runs if spread(r) <= STEADY]
                    shares = summary([share(r) for r in steady])
                    if runs:
                        why += (f" Of the {len(runs)} runs, {len(steady)} had bare round trips before and "
                                f"after that agreed within {100 * STEADY:.0f}%")
                        if shares:
                            m = shares[0]
                            why += (f"; in those the transfer made its round trips at a median {m:.0f}% "
                                    f"of the mean of the two, so a round trip of the transfer took "
                                    f"{100 / m:.2f} times as long as a bare one")
                            why += (": the two programs add little to the cable's own round trip."
                                    if 90 <= m <= 110 else
                                    (": the rest is the work the two programs do for each round trip."
                                     if m < 90 else "."))
                            above = sum(1 for r in steady if share(r) > 100)
                            if above:
                                why += (f" In {above} of them the share is above 100%: the transfer's "
                                        f"round trips came faster than the bare ones measured around it, "
                                        f"so for those runs the bare figure is no ceiling.")
                        else:
                            why += ", so this run cannot say how close the transfer came to the bare round trip."
                    self.add(f"{op} {size}, {label}", f((label, key)), "B/s", why=why + usage)
                    if runs:
                        self.add(f"{op} {size}, {label}: round trips of the transfer",
                                 summary([r["trips"] for r in runs]), "/s")
                        self.add(f"{op} {size}, {label}: share of the bare round trips, steady runs",
                                 shares, "%")
                        for n, r in enumerate(runs, 1):
                            self.runs.append((f"{op}, {label}", n, r))
                else:
                    target = 20 * RS232_RATE
                    why = (f"{rate / RS232_RATE:.0f} times the RS-232 line rate of {RS232_RATE:,} B/s "
                           f"(target 20 times)" + (": the pseudo-terminal does not pace the bytes at a "
                                                   "line rate." if rate > RS232_RATE else ".")) if rate else ""
                    self.add(f"{op} {size}, {label}", f((label, key)), "B/s", f"≥ {target:,}",
                             lambda v, t=target: v >= t, why + usage)
                # Shown even when not counted, so that a target left unmeasured is seen.
                self.add(f"{op} system calls, {label}", f((label, key + "calls")), "calls/KiB",
                         "≤ 1" if kind == "cable" else None,
                         (lambda v: v <= 1.0) if kind == "cable" else None, self.calls(label, key, size))
        for label, _, _, kind, _ in LINKS:
            image, same = median(f((label, "imageload"))), median(f((label, "sameload")))
            if image is None:
                continue
            isize = f"{s.imagefile // KIB:,} KiB"
            self.add(f"LOAD {isize} from a D64, {label}", f((label, "imageload")), "B/s")
            self.add(f"LOAD {isize} from a D64 vs the same bytes from a host file, {label}",
                     f((label, "imageloadratio")), "%", "≥ 90", lambda v: v >= 90.0,
                     f"the image's file and a host file of the same {s.imagefile:,} bytes, loaded one after "
                     f"the other in each run (the host file at {fmt(same, 'B/s')} B/s), pair by pair.")
            # The serial line writes each byte with a system call of its own, image or not: there
            # the figure to hold is the host file's.
            cable = kind == "cable"
            self.add(f"LOAD system calls from a D64, {label}", f((label, "imageloadcalls")), "calls/KiB",
                     "≤ 1" if cable else None, (lambda v: v <= 1.0) if cable else None,
                     self.calls(label, "imageload", isize))
            self.add(f"LOAD system calls, the same bytes from a host file, {label}",
                     f((label, "sameloadcalls")), "calls/KiB", why=self.calls(label, "sameload", isize))

        sizes = s.listing_sizes
        for n in sizes:
            lines = f(("listinglines", n))
            t = median(f(("listing", n)))
            last = n == sizes[-1]
            why = None
            if t is not None and lines:
                shown = lines - 1 if lines < n else lines  # full: one line counts the rest
                why = (f"{shown:,} entry lines, {1000 * t / lines:.2f} µs per line, timed in-process "
                       f"(makelisting alone, no transfer).")
                listed = 32 * (lines + 2)  # with the header and the closing line
                if lines < n:
                    why += (f" The directory has {n:,} entries, but the listing stops at {lines - 1:,} entry "
                            f"lines and one that counts the rest: its {listed:,} bytes fill the 64 KiB "
                            f"channel buffer.")
            limit = {3000: 20.0, BIG: 30.0}.get(n)
            self.add(f"\"$\" listing of {n:,} entries, in order", f(("listing", n)), "ms",
                     f"< {limit:.0f}" if limit else None, (lambda v, l=limit: v < l) if limit else None, why)
            if n == BIG:
                names = f(("names", n))
                self.add(f"bare read of the {n:,} names (opendir, readdir, closedir)", names, "ms",
                         why="The same directory in the same run, right before each listing and resolution.")
                lt, nt = median(f(("listing", n))), median(names)
                if lt and nt:
                    self.add(f"\"$\" listing of {n:,} entries against the bare read of the names", lt / nt,
                             "ratio", why=f"medians: {lt:.2f} ms against {nt:.2f} ms.")
                self.add(f"CD:SUB resolved beside {n:,} entries", f(("resolve", n)), "ms",
                         why="resolv_path alone, as the CD command makes it, without the change of directory.")
                self.add(f"CD:SUB resolved beside {n:,} entries against the bare read of the names",
                         f(("resolvevsnames", n)), "ratio", "≤ 2", lambda v: v <= 2.0,
                         "each resolution against the bare read of the names right before it, run by run.")
        lines = f(("listinglines", "image"))
        self.add("\"$\" inside a D64 of 144 entries (a full directory)", f(("listing", "image")), "ms", "< 1",
                 lambda v: v < 1.0,
                 f"{lines} entry lines, timed in-process (makelisting alone, no transfer)." if lines else None)
        for kind in ("D71", "D81"):
            self.add(f"P to the last record of a 700-block REL file in a {kind}, and its read",
                     f(("relative", kind)), "µs",
                     why="timed in-process (the P command's positioning and the read request's record, "
                         "no transfer), 254-byte records, one a data sector, 6 side sectors"
                         + (" under the super side sector." if kind == "D81" else "."))
            self.add(f"sector reads of that P and read, {kind}", f(("relativereads", kind)), "reads", "≤ 3",
                     lambda v: v <= 3,
                     "counted through the host seam: the entry (the file still the one opened), the side "
                     "sector, the data sector; the channel keeps where the side sectors stand, so no "
                     "chain and no super side sector is read.")
        inprocess = "timed in-process (the server's own part of the requests, no transfer)"
        self.add(f"\"$\" of a ZIP of {ARCHIVEMEMBERS} members", f(("archive", "list")), "µs",
                 why=f"{inprocess}: the end record and the central directory read, the members named "
                     "and ordered as a host folder's files.")
        for op, what in (("cd", "CD into a D64 in a ZIP"), ("first", "first LOAD from it after the ZIP changed"),
                         ("second", "second LOAD from it")):
            self.add(what, f(("archive", "zip" + op)), "µs")
            self.add(f"{what}, against the same on the D64 unzipped", f(("archive", op + "ratio")), "ratio",
                     why=f"{inprocess}, run by run: the CD reads the ZIP's directory only; the first LOAD "
                         "inflates the image, the second finds it kept. Over a link the transfer "
                         "outweighs these; the LOAD rows of each link hold the targets." if op == "cd" else None)
        isize = f"{s.imagefile // KIB:,} KiB"
        for op, which, limit in (("zipfirst", "first", 2.0), ("zipsecond", "second", 1.1)):
            self.add(f"LOAD {isize} from a D64 in a ZIP, the {which} after the ZIP changed, vs from the D64, nibble",
                     f(("ziploadratio", op)), "x", f"≤ {limit}", lambda v, t=limit: v <= t,
                     "the time of the LOAD of the image's file through the ZIP (Python's zipfile deflated "
                     "the image) against the same LOAD from the image unzipped, one after the other in each "
                     "run, pair by pair; the first inflates the image, the second finds it kept."
                     if op == "zipfirst" else None)
        self.add("peak resident memory, a D81 in a ZIP entered", f(("archivepeak",)), "KiB", f"≤ {ARCHIVEPEAK}",
                 lambda v: v <= ARCHIVEPEAK,
                 "the in-process timer's whole process, after the runs above and a \"$\" inside a D81 "
                 "inflated from a ZIP.")
        # Per line up to the largest directory whose listing fits the buffer whole: a listing cut
        # at the buffer still reads and orders every name of its directory.
        whole = max((n for n in sizes if (f(("listinglines", n)) or 0) >= n), default=sizes[0])
        small, big = median(f(("listing", sizes[0]))), median(f(("listing", whole)))
        ls, lb = f(("listinglines", sizes[0])), f(("listinglines", whole))
        if small and big and ls and lb:
            grow = (big / lb) / (small / ls)
            self.add(f"listing cost per line, {whole:,} vs {sizes[0]:,} entries", grow, "ratio",
                     "≤ 1.5 (linear)", lambda v: v <= 1.5,
                     f"a line of the {lb:,}-line listing cost {grow:.2f} times a line of the "
                     f"{ls:,}-line one (medians).")
        self.requests()
        self.pauses()
        for label, _, _, kind, _ in LINKS:
            limit = 0.1 if kind == "cable" else 1.0
            cpu, wake, ticks = median(f((label, "idlecpu"))), median(f((label, "wakeups"))), f((label, "idleticks"))
            why = None
            if cpu is not None and wake:
                pace, expected = (("the request wait's poll every 100 ms", 10) if kind == "cable"
                                  else ("the idle loop's 10 ms read slices", 100))
                why = f"{wake:.1f} wake-ups a second"
                if abs(wake - expected) <= 0.1 * expected:
                    why += f", the rate of {pace}"
                why += (f"; {10 * cpu / wake * 1000:.0f} µs of processor each. utime+stime from "
                        f"/proc/<pid>/stat over the same {s.idle:.0f} s: {fmt(ticks, '%')}% (10 ms ticks).")
                if cpu > 0:
                    why += (f" {limit / cpu:.0f} times below the target." if cpu < limit else
                            " Above the target.")
            self.add(f"idle processor, {label}", f((label, "idlecpu")), "%", f"< {limit}",
                     lambda v, l=limit: v < l, why)
            self.add(f"idle wake-ups, {label}", f((label, "wakeups")), "/s")
        for label, _, _, _, _ in LINKS:
            peak, rss = f((label, "peak")), f((label, "rss"))
            why = None
            if peak and rss and rss[0] is not None:
                why = (f"after all the transfers, a listing of {LINKLISTING:,} entries and the idle time; "
                       f"at the end {rss[0]:,} KiB were the program's own memory (RssAnon) and "
                       f"{rss[1]:,} KiB mapped files: the program and its libraries (RssFile).")
            self.add(f"peak resident memory, {label}", peak, "KiB", "< 4,096", lambda v: v < 4096, why)
        self.imagecosts()
        self.listingmemory()
        return self


def render(figures, notes, settings, elapsed):
    report = Report(figures, settings).build()
    header = ("figure", "median", "min", "max", "unit", "target", "result")
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(row) + " |" for row in report.table]
    pins = (f"server pinned to processor {settings.servercpu}, client to {settings.clientcpu}"
            if settings.servercpu is not None else "not pinned (one processor)")
    text = [
        "# Performance",
        "",
        f"Written by `bench/run.sh{' --short' if settings.short else ''}`; run it again rather than "
        "edit this page.",
        "",
        f"Machine: {machine()}.",
        "",
        f"Method: {buildkind(settings.build)}; the real server programs over the virtual cable or a "
        f"pseudo-terminal, driven by the project's client library ({pins}). "
        f"{settings.runs} timed runs of each transfer, plus one more counted with `strace -c -f` "
        f"attached for that transfer only; {settings.listing_runs} timings of each listing; "
        f"{settings.listing_runs} timings of each request in the folders of PC64 files and of plain "
        f"names warm, {settings.coldruns} cold; "
        f"{settings.idle:.0f} s idle in {settings.idle_windows} windows. Medians with min and max. "
        f"LOAD reads {settings.size // KIB:,} KiB in 64 KiB read requests, SAVE writes it back in "
        f"write requests of 65,535 bytes (the most one request carries); both check every byte. "
        f"The whole run took {elapsed:.0f} s.",
        "",
        ("A round trip of the register file is a store by one side answered by a store of the other "
        "and seen back by the first: the client's clock edge and the server's following edge for a "
        "bit of the clocked-bit cable (8 for each byte), the handshake and the strobe for a half of "
        "the nibble cable (2 for each byte). A transfer's round trips a second are its bytes a "
        "second times that number. The bare round trips are measured by the bench client's "
        "`--pingpong`: two processes pinned to the same two processors that only store a new value "
        "and wait for the other's answer. Each timed cable transfer is set against the mean of the "
        "bare measurements right before and right after it, when those two agree within "
        f"{100 * STEADY:.0f}% (a steady run); the table of runs below has every number, so each "
        "share can be recomputed.") if settings.servercpu is not None else
        "With one processor the cable transfers are not set against bare round trips.",
        "",
    ] + lines
    if report.runs:
        text += ["", "## Round trips, run by run", "",
                 "| transfer | run | bare before /s | bare after /s | apart | transfer B/s | "
                 "transfer round trips /s | share of the bare mean | steady |",
                 "|---|---|---|---|---|---|---|---|---|"]
        for what, n, r in report.runs:
            text.append(f"| {what} | {n} | {r['before']:,.0f} | {r['after']:,.0f} | "
                        f"{100 * spread(r):.0f}% | {r['rate']:,.0f} | {r['trips']:,.0f} | "
                        f"{share(r):.0f}% | {'yes' if spread(r) <= STEADY else 'no'} |")
    compared = [(label, figures[("compare", label)]) for label, _, _, kind, _ in LINKS
                if ("compare", label) in figures]
    if compared:
        text += ["", "## Before and after, measured in this run", "",
                 f"Before: the build in `{settings.before}`, commit {commitof(settings.before)}. "
                 f"After: the build measured above, commit {commitof(settings.build)}. A session of "
                 f"each on its own port file, with the same pinning; {settings.runs} runs of each "
                 f"transfer, the two builds alternated run by run.", ""]
        changes = between(settings.before, settings.build)
        if changes:
            text += ["The commits between the two that touch the programs measured (virtualcable/, "
                     "client/, link/, server/, state/, drive/, platform/):", ""]
            text += [f"- {c}" for c in changes]
            text += [""]
        text += [
                 "| transfer | before B/s, median (min to max) | after B/s, median (min to max) | "
                 "after/before, pair by pair: median (min to max) |", "|---|---|---|---|"]
        for label, rates in compared:
            for op in ("load", "save"):
                b, a = rates[("before", op)], rates[("after", op)]
                ratio = summary([y / x for x, y in zip(b, a)])
                sb, sa = summary(b), summary(a)
                text.append(f"| {op.upper()} {settings.size // KIB:,} KiB, {label} | "
                            f"{sb[0]:,.0f} ({sb[1]:,.0f} to {sb[2]:,.0f}) | "
                            f"{sa[0]:,.0f} ({sa[1]:,.0f} to {sa[2]:,.0f}) | "
                            f"{ratio[0]:.2f} ({ratio[1]:.2f} to {ratio[2]:.2f}) |")
    text += ["", "## What limits each figure", ""]
    text += [f"- {sentence}" for sentence in report.sentences]
    text += ["", "## Measured once, not by this run", "",
             "Timings taken by hand when each change was made, with the whole programs (five runs "
             "of each, alternated; medians), comparing the two commits named. This script does not "
             "repeat them: they are history, not figures of the run above."]
    text += [""] + [f"- {c['change']} Measured on {c['date']}, commit {c['before']} (before) against "
                    f"{c['after']} (after): {c['figures']}" for c in PAST]
    if notes:
        text += ["", "## Not measured", ""] + [f"- {n}" for n in notes]
    return "\n".join(text) + "\n", report.table


def verdict(table, advisory):
    """The exit status of a run whose figures are all in the table, and what stderr says."""
    missed = [row[0] for row in table if row[6] == "**FAIL**"]
    unmeasured = [row[0] for row in table if row[6] == "n/a"]
    lines = []
    if unmeasured:
        lines.append(f"bench: targets not measured: {'; '.join(unmeasured)}")
    if missed:
        lines.append(f"bench: targets missed: {'; '.join(missed)}" +
                     (" (advisory: not a failure of this run)" if advisory else ""))
    status = 1 if unmeasured else 3 if missed and not advisory else 0
    return status, lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--short", action="store_true")
    parser.add_argument("--advisory", action="store_true",
                        help="report a missed target without failing the run")
    parser.add_argument("--before", help="an earlier build whose cable transfers are measured "
                        "against this one's, alternated in the same run")
    args = parser.parse_args()
    build = os.path.abspath(args.build)

    class settings:
        short = args.short
        before = os.path.abspath(args.before) if args.before else None
        build = os.path.abspath(args.build)
        size = 64 * KIB if args.short else MIB
        imagefile = SHORTIMAGEFILE if args.short else IMAGEFILE
        callfile = CALLFILE
        chunk = 65536
        runs = 2 if args.short else 5
        listing_sizes = [100, 1000, 3000, BIG]
        listing_runs = 3 if args.short else 11
        # The folders of PC64 files and of plain names; their cold runs each read the disk.
        request_sizes = [1000] if args.short else [BIG, 65000]
        memory_sizes = SHORTMEMORYSIZES if args.short else MEMORYSIZES
        tape_records = 3000 if args.short else 65535
        coldruns = 3 if args.short else 5
        idle = 3.0 if args.short else 30.0
        idle_windows = 3
        pingpongs = 100000 if args.short else 500000
        # Two processors far apart in the list, so the two sides never share one.
        cpus = sorted(os.sched_getaffinity(0))
        servercpu, clientcpu = (cpus[0], cpus[-1]) if len(cpus) > 1 else (None, None)

    start = time.monotonic()
    figures, notes = {}, []
    try:
        measure_listing(settings, build, figures)
        measure_requests(settings, build, figures)
        measure_relative(settings, build, figures)
        measure_archives(settings, build, figures)
        measure_ziploads(settings, build, figures)
        measure_imagecosts(settings, build, figures, notes)
        measure_listingmemory(settings, build, figures)
        for link in LINKS:
            measure_link(link, settings, build, figures, notes)
        for link in LINKS:
            if link[0] in (PAUSELINKS[:1] if settings.short else PAUSELINKS):
                measure_pauses(link, settings, build, figures)
        if settings.before:
            compare(settings, figures)
        if figures.get("roundtrips"):
            figures["roundtrips"] = summary(figures["roundtrips"])
    except (Failure, subprocess.TimeoutExpired, OSError, ValueError) as e:
        print(f"bench: {e}", file=sys.stderr)
        return 1
    text, table = render(figures, notes, settings, time.monotonic() - start)
    with open(args.out, "w") as f:
        f.write(text)
    print(text)
    status, lines = verdict(table, args.advisory)
    for line in lines:
        print(line, file=sys.stderr)
    return status


if __name__ == "__main__":
    sys.exit(main())
