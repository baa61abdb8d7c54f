#!/usr/bin/env python3
"""A script that starts a private desktop stops what it started, however it ends.

Runs bench/app/import_stall.sh (a session bus, Xvfb, openbox and the program, which
imports a one-minute video) and ends it each way a run ends: at its end, by a
failure while the program runs, by a service that does not start, by Ctrl+C (SIGINT
to its process group) and by timeout's SIGTERM (timeout passes a SIGTERM it receives
on to the script and its process group, as it does when its time is up). After each:
no service the script recorded runs, nothing of its process group runs, its
temporary folders (TMPDIR) are gone, and the session folder of the shell it was
started from (the test services') is still there.

    session_cleanup.py BUILD_DIR
"""
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else os.path.join(ROOT, "build-test")
SCRIPT = os.path.join(ROOT, "bench", "app", "import_stall.sh")
PROGRAM = os.path.realpath(os.path.join(BUILD, "app", "quorilo"))


def stat_fields(pid):
    """The fields of /proc/PID/stat after the command's name (state first), or None."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(") ", 1)[1].split()
    except (OSError, IndexError):
        return None


def running(pid, start=None):
    fields = stat_fields(pid)
    return fields is not None and fields[0] != "Z" and (start is None or fields[19] == start)


def group_members(pgid):
    """Live processes of a process group."""
    members = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            fields = stat_fields(int(name))
            if fields and fields[0] != "Z" and fields[2] == str(pgid):
                members.append(int(name))
    return members


class ScriptsStopWhatTheyStart(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="quorilo-cleanup-test.")
        self.pid_log = os.path.join(self.tmp, "pids")
        self.scratch = os.path.join(self.tmp, "tmp")
        os.mkdir(self.scratch)
        self.outside = os.path.join(self.tmp, "outside-session")
        os.mkdir(self.outside)
        self.env = dict(os.environ, TMPDIR=self.scratch, QUORILO_SESSION_PID_LOG=self.pid_log,
                        QUORILO_BENCH_BUILD=BUILD, QUORILO_IMPORT_MINUTES="1", QUORILO_SESSION_TIMEOUT="60",
                        QUORILO_SESSION_DIR=self.outside,
                        # Never the test services' sound server nor the user's.
                        PULSE_SERVER="unix:" + os.path.join(self.tmp, "no-server"))
        self.env.pop("QUORILO_IMPORT_SHOT", None)
        self.env.pop("QUORILO_SCREEN", None)
        self.group = None

    def tearDown(self):
        # Whatever a failed check left running is this test's to end.
        if self.group is not None:
            for pid in group_members(self.group):
                os.kill(pid, signal.SIGKILL)
        for pid, start, _ in self.recorded():
            if running(pid, start):
                os.kill(pid, signal.SIGKILL)
        subprocess.run(["rm", "-rf", self.tmp])

    def recorded(self):
        """(pid, start time, name) of each service the script recorded."""
        if not os.path.exists(self.pid_log):
            return []
        with open(self.pid_log) as f:
            return [(int(p), s, n) for p, s, n in (line.rstrip("\n").split(" ", 2) for line in f)]

    def start(self, command, **env):
        self.env.update(env)
        # In a process group of its own, as in a terminal, with SIGINT's default action
        # (a test runner may have started this test with SIGINT ignored).
        process = subprocess.Popen(command, env=self.env, cwd=ROOT, start_new_session=True,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        self.group = process.pid
        return process

    def wait_for_the_program(self, process):
        """Waits until the program runs in the script's group (its desktop up before it)."""
        deadline = time.monotonic() + 180
        while time.monotonic() < deadline:
            for pid in group_members(self.group):
                try:
                    if os.path.realpath("/proc/%d/exe" % pid) == PROGRAM:
                        time.sleep(1)  # well into its start: windows, the import button
                        return
                except OSError:
                    pass
            if process.poll() is not None:
                self.fail("the script ended before the program ran:\n" + process.stdout.read().decode())
            time.sleep(0.1)
        self.fail("the program never ran")

    def finish(self, process):
        """The script's status and output, once it has ended."""
        output, _ = process.communicate(timeout=120)
        return process.returncode, output.decode(errors="replace")

    def expect_nothing_left(self, output, services):
        names = [n for _, _, n in self.recorded()]
        for name in services:
            self.assertIn(name, names, output)
        left = [(p, n) for p, s, n in self.recorded() if running(p, s)]
        self.assertEqual(left, [], "recorded services still running\n" + output)
        deadline = time.monotonic() + 10  # processes the script killed, leaving
        while group_members(self.group) and time.monotonic() < deadline:
            time.sleep(0.1)
        members = {p: open("/proc/%d/cmdline" % p, "rb").read() for p in group_members(self.group)}
        self.assertEqual(members, {}, "processes of the script's group still running\n" + output)
        self.assertEqual(os.listdir(self.scratch), [], "temporary folders left\n" + output)
        self.assertTrue(os.path.isdir(self.outside), "the calling shell's session folder was removed\n" + output)

    def test_its_end(self):
        status, output = self.finish(self.start(["bash", SCRIPT]))
        self.assertEqual(status, 0, output)
        self.assertIn("import of a 1-minute video: longest main-thread stall", output)
        self.expect_nothing_left(output, ["session bus", "Xvfb", "openbox"])

    def test_a_failure_while_the_program_runs(self):
        # The picture of the import under way cannot be written: errexit ends the script.
        shot = os.path.join(self.tmp, "no-such-folder", "shot.png")
        status, output = self.finish(self.start(["bash", SCRIPT], QUORILO_IMPORT_SHOT=shot))
        self.assertNotEqual(status, 0, output)
        self.expect_nothing_left(output, ["session bus", "Xvfb", "openbox"])

    def test_a_service_that_does_not_start(self):
        status, output = self.finish(self.start(["bash", SCRIPT], QUORILO_SCREEN="no-such-size"))
        self.assertNotEqual(status, 0, output)
        self.assertIn("Xvfb did not start", output)
        self.expect_nothing_left(output, ["session bus", "Xvfb"])

    def test_ctrl_c(self):
        process = self.start(["bash", SCRIPT])
        self.wait_for_the_program(process)
        os.killpg(self.group, signal.SIGINT)
        status, output = self.finish(process)
        self.assertEqual(status, -signal.SIGINT, output)
        self.expect_nothing_left(output, ["session bus", "Xvfb", "openbox"])

    def test_sigterm_from_timeout(self):
        process = self.start(["timeout", "900", "bash", SCRIPT])
        self.wait_for_the_program(process)
        os.kill(process.pid, signal.SIGTERM)
        status, output = self.finish(process)
        self.assertIn(status, (-signal.SIGTERM, 128 + signal.SIGTERM), output)
        self.expect_nothing_left(output, ["session bus", "Xvfb", "openbox"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
