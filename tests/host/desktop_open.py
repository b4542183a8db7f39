"""Opening maps in the one desktop window, run under Xvfb by desktop_smoke.sh.

`tavik notes/a.tavi` (run inside a vault) opens that vault and the map in a tab; a
second `tavik b.tavi` while the first runs hands the map over, exits 0, and the window
shows it in a second tab; a file tavik cannot open is refused by the second command
itself. Killing the window's web process brings the page back with both tabs and one
notice. SIGTERM then closes the window through the close protocol and the hand-over
socket goes away with it. A start that cannot open what it was asked to (a space that
does not exist) ends with status 1 and the reason, without a window left behind.
"""
import json
import os
import signal
import subprocess
import sys
import tempfile

from desktop_support import Check, cleanup, private_env

tavik, out = os.path.abspath(sys.argv[1]), sys.argv[2]
check = Check("desktop open", out, None, "desktop-open-report.jsonl")
fail, wait_for = check.fail, check.wait_for


def descendants(pid):
    """Every process below `pid`, as (pid, command name)."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append((int(entry), comm))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child[0])
    return found


tmp = tempfile.mkdtemp(prefix="tavik-open-")
vault = os.path.join(tmp, "vault")
os.makedirs(os.path.join(vault, ".tavik"))
os.makedirs(os.path.join(vault, "notes"))
for rel, text in [("notes/a.tavi", "first"), ("b.tavi", "second")]:
    with open(os.path.join(vault, rel), "w") as f:
        f.write('{"root":{"data":{"text":"%s"},"children":[]}}' % text)
report = os.path.join(tmp, "report.jsonl")
check.report = report
env = private_env(tmp)
first_env = dict(env, TAVIK_DESKTOP_SMOKE_REPORT=report)


def states():
    if not os.path.exists(report):
        return []
    with open(report) as f:
        return [json.loads(x) for x in f if x.strip()]


def showing(tabs, active, after=None):
    """The latest state, when it shows exactly these tabs with `active` in front (and,
    with `after`, comes from a page load other than that one)."""
    def pred():
        s = states()
        if not s:
            return None
        last = s[-1]
        if last.get("ready") is not True or last.get("vaultRoot") != vault:
            return None
        if sorted(last.get("tabs") or []) != sorted(tabs) or last.get("active") != active:
            return None
        if after is not None and last.get("pageStart") == after:
            return None
        return last
    return pred


log = open(os.path.join(out, "tavik-open.log"), "w")
proc = subprocess.Popen([tavik, "notes/a.tavi"], cwd=vault, env=first_env, stdout=log, stderr=subprocess.STDOUT)
try:
    state = wait_for(showing(["notes/a.tavi"], "notes/a.tavi"), 90, "the map in a tab of its vault")
    passed = 1

    second = subprocess.run([tavik, "b.tavi"], cwd=vault, env=env, capture_output=True, text=True, timeout=60)
    if second.returncode != 0:
        fail("the second tavik exits %d: %s" % (second.returncode, second.stderr))
    state = wait_for(showing(["notes/a.tavi", "b.tavi"], "b.tavi"), 60, "the handed-over map in a second tab")
    if proc.poll() is not None:
        fail("the first window ended")
    passed += 1

    bad = subprocess.run([tavik, os.path.join(vault, "notes.txt")], cwd=vault, env=env, capture_output=True,
                         text=True, timeout=60)
    if bad.returncode != 1 or "tavik opens .tavi maps" not in bad.stderr:
        fail("a file of another kind: status %d, %r" % (bad.returncode, bad.stderr))
    passed += 1

    web = [p for p, comm in descendants(proc.pid) if comm.startswith("WebKitWebProces")]
    if len(web) != 1:
        fail("expected one web process below tavik, found %r" % descendants(proc.pid))
    os.kill(web[0], signal.SIGKILL)
    wait_for(showing(["notes/a.tavi", "b.tavi"], "b.tavi", after=state["pageStart"]), 90,
             "the reloaded page with both tabs")
    wait_for(lambda: any("reloaded" in m for s in states() for m in (s.get("messages") or [])), 30,
             "the notice that the page was reloaded")
    passed += 1

    sock = os.path.join(env["XDG_RUNTIME_DIR"], "tavik", "desktop.sock")
    if not os.path.exists(sock):
        fail("no hand-over socket at " + sock)
    proc.send_signal(signal.SIGTERM)
    check.exits_cleanly(proc, "on SIGTERM")
    if os.path.exists(sock):
        fail("the hand-over socket outlived the window")
    passed += 1

    # The page starts loading before the start-up opens the vault: a failed start-up
    # must still end cleanly, with the window it never showed torn down.
    nospace = subprocess.run([tavik, "--space", "no-such-space"], cwd=vault, env=env, capture_output=True,
                             text=True, timeout=60)
    if nospace.returncode != 1 or "Error:" not in nospace.stderr or "CRITICAL" in nospace.stderr:
        fail("a space that does not exist: status %d, %r" % (nospace.returncode, nospace.stderr))
    passed += 1
    print("desktop open: %d passed, 0 failed" % passed, flush=True)
finally:
    cleanup(proc, tmp)
