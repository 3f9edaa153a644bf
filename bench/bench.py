#!/usr/bin/env python3
"""The benchmark: runs the real servers against the project's client and prints one table.

Every figure is measured several times and shown as median, min and max beside its target.
Called by bench/run.sh, which builds the programs first.
"""
import argparse
import os
import platform
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

RS232_RATE = 11520  # bytes per second at 115200 baud, 8N1
KIB = 1024
MIB = 1024 * 1024

# The links: name in the table, server program, how the bench client reaches it.
LINKS = [
    ("clocked A", "fenneld-wa-lib", ["--cable", "wa"], "cable"),
    ("nibble", "fenneld-nib-lib", ["--cable", "nib"], "cable"),
    ("serial (pty)", "fenneld-com", ["--pty"], "serial"),
]


class Failure(Exception):
    """A measurement that could not be made: the benchmark ends with status 1."""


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


# --- the server process -------------------------------------------------------------------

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


def cpuseconds_ticks(pid):
    """utime + stime of the whole process (all threads), from /proc/<pid>/stat."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def cpuseconds_exact(pid):
    """Run time of all threads to the nanosecond, when the kernel reports it; else None."""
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


def wakeups(pid):
    """Voluntary and involuntary context switches of all threads."""
    total = 0
    for tid in tasks(pid):
        fields = statusfields(pid, tid)
        total += int(fields.get("voluntary_ctxt_switches", 0))
        total += int(fields.get("nonvoluntary_ctxt_switches", 0))
    return total


class Server:
    def __init__(self, program, cwd, env):
        self.cwd = cwd
        self.log = os.path.join(cwd, "fenneld.log")
        self.out = open(os.path.join(os.path.dirname(cwd), "server.out"), "wb")
        self.proc = subprocess.Popen([program], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                     stdout=self.out, stderr=subprocess.STDOUT)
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

    def peakmemory_kib(self):
        value = statusfields(self.pid).get("VmHWM", "")
        return int(value.split()[0]) if value else None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
        self.out.close()


# --- the bench client, driven line by line ------------------------------------------------

class Client:
    """The bench client program: one command per line on its input, one answer line back."""

    def __init__(self, program, linkargs, tmp):
        self.proc = subprocess.Popen([program] + linkargs, cwd=tmp, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, bufsize=1)
        self.first = self.answer(10)

    def answer(self, seconds):
        # The client bounds every wait of its own; this bound only guards against a lost pipe.
        import select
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


# --- system calls, counted by strace attached for the transfer only -----------------------

class Strace:
    def __init__(self, pid, out):
        self.out = out
        self.proc = subprocess.Popen(["strace", "-f", "-c", "-o", out, "-p", str(pid)],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        # Attached once every thread of the server has a tracer.
        def attached():
            if self.proc.poll() is not None:
                raise Failure("strace could not attach")
            ids = tasks(pid)
            return ids and all(statusfields(pid, t).get("TracerPid", "0") != "0" for t in ids)
        deadline_loop(10, "strace to attach", attached)

    def stop(self):
        self.proc.send_signal(signal.SIGINT)
        self.proc.wait(10)
        calls = 0
        with open(self.out) as f:
            for line in f:
                words = line.split()
                if words and words[-1] == "total":
                    calls = int(words[3])
        return calls


# --- measurements -------------------------------------------------------------------------

def makefile(path, size):
    with open(path, "wb") as f:
        f.write(os.urandom(size))


def makedirectory(path, entries):
    os.makedirs(path, exist_ok=True)
    for i in range(entries):
        open(os.path.join(path, f"file{i:05d}.prg"), "wb").close()


def measure_link(label, program, linkargs, kind, settings, build, figures, notes):
    server_path = os.path.join(build, program)
    client_path = os.path.join(build, "bench", "fenneld-bench-client")
    missing = [p for p in (server_path, client_path) if not os.access(p, os.X_OK)]
    if missing:
        notes.append(f"{label}: not measured, not built: {', '.join(os.path.basename(p) for p in missing)}")
        return
    with tempfile.TemporaryDirectory(prefix="fenneld-bench-") as tmp:
        serve = os.path.join(tmp, "serve")
        os.mkdir(serve)
        source = os.path.join(tmp, "source.bin")
        makefile(os.path.join(serve, "bigfile.prg"), settings.size)
        makefile(source, settings.size)
        makedirectory(os.path.join(serve, "many"), settings.listing_sizes[-1])
        env = dict(os.environ)
        args = list(linkargs)
        if kind == "cable":
            port = os.path.join(tmp, "port")
            args += ["--portfile", port]
            env["LD_LIBRARY_PATH"] = os.path.join(build, "virtualcable")
            env["FENNELD_PORTFILE"] = port
        client = Client(client_path, args, tmp)
        server = None
        try:
            if kind == "serial":
                env["FENNELD_COM2"] = client.first[0]
            server = Server(server_path, serve, env)
            server.wait_ready()

            loads, saves, loadcalls, savecalls = [], [], [], []
            for run in range(settings.runs + 1):
                counting = run == settings.runs and shutil.which("strace")
                # LOAD: open, the 64 KiB reads (timed, and counted once with strace), close.
                client.ask("open 0 BIGFILE")
                tracer = Strace(server.pid, os.path.join(tmp, "load.strace")) if counting else None
                seconds, moved = map(float, client.ask(f"load 0 {settings.chunk} serve/bigfile.prg"))
                if tracer:
                    loadcalls.append(tracer.stop() / (moved / KIB))
                else:
                    loads.append(moved / seconds)
                client.ask("close 0")
                # SAVE: the same bytes back, replacing the file of the last run.
                client.ask("open 1 @0:SAVED")
                tracer = Strace(server.pid, os.path.join(tmp, "save.strace")) if counting else None
                seconds, moved = map(float, client.ask(f"save 1 {settings.chunk} source.bin"))
                if tracer:
                    savecalls.append(tracer.stop() / (moved / KIB))
                else:
                    saves.append(moved / seconds)
                client.ask("close 1")
                with open(source, "rb") as a, open(os.path.join(serve, "saved,prg"), "rb") as b:
                    if a.read() != b.read():
                        raise Failure(f"{label}: the saved file differs from what was sent")
            # The biggest listing over the link, so the peak memory includes one.
            client.ask("open 0 $/MANY/:*")
            client.ask("drain 0")
            client.ask("close 0")

            figures[(label, "load")] = summary(loads)
            figures[(label, "save")] = summary(saves)
            figures[(label, "loadcalls")] = summary(loadcalls)
            figures[(label, "savecalls")] = summary(savecalls)
            if not loadcalls:
                notes.append(f"{label}: system calls not counted (strace not found)")

            # Idle: the server waits for a request with the client attached and silent.
            window = settings.idle / settings.idle_windows
            cpu, cputicks, wake = [], 0.0, []
            ticks0 = cpuseconds_ticks(server.pid)
            for _ in range(settings.idle_windows):
                t0, c0, w0 = time.monotonic(), cpuseconds_exact(server.pid), wakeups(server.pid)
                time.sleep(window)
                t1, c1, w1 = time.monotonic(), cpuseconds_exact(server.pid), wakeups(server.pid)
                if c0 is not None and c1 is not None:
                    cpu.append(100.0 * (c1 - c0) / (t1 - t0))
                wake.append((w1 - w0) / (t1 - t0))
            cputicks = 100.0 * (cpuseconds_ticks(server.pid) - ticks0) / settings.idle
            if not cpu:
                cpu = [cputicks]
            figures[(label, "idlecpu")] = summary(cpu)
            figures[(label, "idleticks")] = cputicks
            figures[(label, "wakeups")] = summary(wake)
            figures[(label, "peak")] = server.peakmemory_kib()
        finally:
            client.close()
            if server:
                server.stop()


def measure_listing(settings, build, figures, notes):
    program = os.path.join(build, "bench", "fenneld-bench-listing")
    if not os.access(program, os.X_OK):
        notes.append("listing: not measured, fenneld-bench-listing not built")
        return
    with tempfile.TemporaryDirectory(prefix="fenneld-bench-") as tmp:
        dirs = []
        for n in settings.listing_sizes:
            d = os.path.join(tmp, f"d{n}")
            makedirectory(d, n)
            dirs.append(d)
        out = subprocess.run([program, str(settings.listing_runs)] + dirs, capture_output=True,
                             text=True, timeout=120)
        if out.returncode != 0:
            raise Failure(f"fenneld-bench-listing: {out.stderr.strip()}")
        times, sizes = {}, {}
        for line in out.stdout.splitlines():
            d, _, us, size = line.split()
            times.setdefault(d, []).append(float(us) / 1000.0)
            sizes[d] = int(size)
        for n, d in zip(settings.listing_sizes, dirs):
            figures[("listing", n)] = summary(times[d])
            figures[("listinglines", n)] = sizes[d] // 32 - 2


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
    return f"`{' '.join(platform.uname())}`; CPU {cpu}; {os.cpu_count()} processors"


def fmt(value, unit):
    if value is None:
        return "n/a"
    if unit == "B/s":
        return f"{value:,.0f}"
    if unit == "%":
        return f"{value:.3f}"
    if unit in ("ms", "calls/KiB", "/s"):
        return f"{value:.3f}" if value < 10 else f"{value:.1f}"
    return f"{value:,.0f}"


def rows(figures, settings):
    """(figure, median, min, max, unit, target, verdict, what limits it)."""
    out = []

    def add(name, stats, unit, target=None, ok=None, why=""):
        if stats is None or isinstance(stats, (int, float)):
            med = lo = hi = stats
        else:
            med, lo, hi = stats
        verdict = "" if ok is None or med is None else ("pass" if ok(med) else "FAIL")
        out.append((name, fmt(med, unit), fmt(lo, unit), fmt(hi, unit), unit, target or "", verdict, why))

    size = f"{settings.size // KIB} KiB"
    for label, _, _, kind in LINKS:
        parallel = kind == "cable"
        for op, key in (("LOAD", "load"), ("SAVE", "save")):
            stats = figures.get((label, key))
            if parallel:
                add(f"{op} {size}, {label}", stats, "B/s",
                    why="the client's polling of the shared register file: the server answers each clock edge at once")
                add(f"{op} system calls, {label}", figures.get((label, key + "calls")), "calls/KiB",
                    "≤ 1", lambda v: v <= 1.0,
                    "host reads/writes, one log line per request and the deadline's timer signal once a second")
            else:
                add(f"{op} {size}, {label}", stats, "B/s", f"≥ {20 * RS232_RATE:,} (20 × line rate)",
                    lambda v: v >= 20 * RS232_RATE,
                    "one poll and one read or write per byte on the pseudo-terminal")
    for n in settings.listing_sizes:
        lines = figures.get(("listinglines", n))
        last = n == settings.listing_sizes[-1]
        add(f"\"$\" listing of {n:,} entries ({lines if lines is not None else '?'} lines fit)",
            figures.get(("listing", n)), "ms", "< 20" if last else None,
            (lambda v: v < 20.0) if last else None,
            "one lstat per entry and the 32-byte record; in-process, no transfer")
    small, big = figures.get(("listing", settings.listing_sizes[0])), figures.get(("listing", settings.listing_sizes[-1]))
    if small and big:
        grow = (big[0] / settings.listing_sizes[-1]) / (small[0] / settings.listing_sizes[0])
        add(f"listing cost per entry, {settings.listing_sizes[-1]:,} vs {settings.listing_sizes[0]:,} entries",
            grow, "ratio", "≤ 1.5 (linear)", lambda v: v <= 1.5,
            "1.0 is exactly linear; fixed costs make it smaller")
    for label, _, _, kind in LINKS:
        limit = 0.1 if kind == "cable" else 1.0
        ticks = figures.get((label, "idleticks"))
        add(f"idle processor, {label}", figures.get((label, "idlecpu")), "%", f"< {limit}",
            lambda v, limit=limit: v < limit,
            f"the request wait's sleeps; utime+stime over the whole idle time: {fmt(ticks, '%')} %")
        add(f"idle wake-ups, {label}", figures.get((label, "wakeups")), "/s",
            why="the 100 ms request poll (cables) or the 10 ms read slices (serial line)")
    for label, _, _, _ in LINKS:
        peak = figures.get((label, "peak"))
        add(f"peak resident memory, {label}", peak, "KiB", "< 4096", lambda v: v < 4096,
            "program, libraries and the channel buffers touched (1 MiB of buffers in all)")
    return out


def report(figures, notes, settings, elapsed):
    table = rows(figures, settings)
    header = ("figure", "median", "min", "max", "unit", "target", "result", "what limits it")
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    for row in table:
        lines.append("| " + " | ".join(row) + " |")
    text = [
        "# Performance",
        "",
        "Written by `bench/run.sh`" + (" --short" if settings.short else "") + "; do not edit by hand.",
        "",
        f"Machine: {machine()}.",
        f"Runs per figure: {settings.runs} transfers per link (plus one counted with strace), "
        f"{settings.listing_runs} listings per size, {settings.idle:.0f} s idle in "
        f"{settings.idle_windows} windows. Took {elapsed:.0f} s.",
        "",
    ] + lines + [""]
    text += [f"- {n}" for n in notes]
    return "\n".join(text) + "\n", table


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--short", action="store_true")
    args = parser.parse_args()

    class settings:
        short = args.short
        size = 64 * KIB if args.short else MIB
        chunk = 65536
        runs = 2 if args.short else 5
        listing_sizes = [100, 1000, 3000]
        listing_runs = 3 if args.short else 11
        idle = 3.0 if args.short else 30.0
        idle_windows = 3

    start = time.monotonic()
    figures, notes = {}, []
    try:
        measure_listing(settings, args.build, figures, notes)
        for label, program, linkargs, kind in LINKS:
            measure_link(label, program, linkargs, kind, settings, args.build, figures, notes)
    except (Failure, subprocess.TimeoutExpired, OSError, ValueError) as e:
        print(f"bench: {e}", file=sys.stderr)
        return 1
    text, table = report(figures, notes, settings, time.monotonic() - start)
    with open(args.out, "w") as f:
        f.write(text)
    print(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
