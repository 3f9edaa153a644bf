"""The benchmark's exit status: a run that fails, a target it leaves unmeasured and a target
it misses each end it non-zero, naming what; --advisory forgives only the missed target."""
import importlib.util
import os
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no cache of the imported benchmark beside it in the source tree
BENCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench", "bench.py")
spec = importlib.util.spec_from_file_location("bench", BENCH)
bench = importlib.util.module_from_spec(spec)
spec.loader.exec_module(bench)


class settings:
    pass


class Verdict(unittest.TestCase):
    def test_each_outcome_sets_the_status_and_names_its_figures(self):
        below2 = lambda v: v < 2.0
        # Rows: (name, median, has a target); advisory; status; named on stderr; not named.
        cases = [
            ("every target met", [("met", 1.0, True), ("no target", 9.0, False)], False, 0, [], ["met", "no target"]),
            ("a target missed", [("met", 1.0, True), ("missed", 5.0, True)], False, 3, ["missed"], ["met"]),
            ("a missed target, advisory", [("missed", 5.0, True)], True, 0, ["missed"], []),
            ("a target not measured", [("met", 1.0, True), ("unmeasured", None, True)], False, 1, ["unmeasured"], ["met"]),
            ("a target not measured, advisory", [("unmeasured", None, True)], True, 1, ["unmeasured"], []),
            ("both, advisory", [("missed", 5.0, True), ("unmeasured", None, True)], True, 1,
             ["missed", "unmeasured"], []),
            ("a figure without a target not measured", [("plain", None, False)], False, 0, [], ["plain"]),
        ]
        for what, rows, advisory, status, named, unnamed in cases:
            with self.subTest(what):
                report = bench.Report({}, settings)
                for name, value, target in rows:
                    report.add(name, value, "%", "< 2" if target else None, below2 if target else None)
                got, lines = bench.verdict(report.table, advisory)
                said = "\n".join(lines)
                self.assertEqual(got, status, said)
                for name in named:
                    self.assertIn(name, said)
                for name in unnamed:
                    self.assertNotIn(name, said)

    def test_a_program_not_built_fails_the_run_and_names_it(self):
        for extra in ([], ["--advisory"]):
            with self.subTest(extra=extra), tempfile.TemporaryDirectory() as build:
                out = os.path.join(build, "performance.md")
                run = subprocess.run([sys.executable, BENCH, "--build", build, "--out", out, "--short"] + extra,
                                     capture_output=True, text=True, timeout=60)
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertIn("not built", run.stderr)
                self.assertIn("fenneld-bench-listing", run.stderr)
                self.assertFalse(os.path.exists(out), "a page written from a failed run")


if __name__ == "__main__":
    unittest.main()
