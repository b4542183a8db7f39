"""What the desktop tests run by desktop_smoke.sh share: failing with a message, bounded
waits, and a private set of XDG folders so that no run meets a real user's window."""
import os
import shutil
import subprocess
import sys
import time


class Check:
    """`name` starts every failure line; `report`, when given and present, is kept in
    `out` under `keep_as` so that a failed run can be read afterwards."""

    def __init__(self, name, out=None, report=None, keep_as=None):
        self.name, self.out, self.report, self.keep_as = name, out, report, keep_as

    def fail(self, msg):
        print("%s: FAILED: %s" % (self.name, msg), flush=True)
        if self.report and os.path.exists(self.report):
            shutil.copy(self.report, os.path.join(self.out, self.keep_as))
        sys.exit(1)

    def wait_for(self, pred, timeout, what):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            v = pred()
            if v:
                return v
            time.sleep(0.2)
        self.fail("timed out waiting for " + what)

    def exits_cleanly(self, proc, how=""):
        """The window ends within 30 seconds with status 0 (`how`: after what)."""
        try:
            code = proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.fail("the window did not close" + (" " + how if how else ""))
        if code != 0:
            self.fail("exit status %d" % code)


def cleanup(proc, tmp):
    """Ends a window the test left running and removes its folders."""
    if proc.poll() is None:
        proc.kill()
        proc.wait()
    shutil.rmtree(tmp, ignore_errors=True)


def private_env(tmp, **extra):
    """The environment with configuration, data, cache and runtime folders below `tmp`."""
    env = dict(os.environ, **extra)
    for var, sub in [("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache"),
                     ("XDG_RUNTIME_DIR", "run")]:
        env[var] = os.path.join(tmp, sub)
        os.makedirs(env[var], mode=0o700)
    return env
