"""Desktop window start-up time and memory, run under Xvfb by desktop_bench.sh.

For each round: a fresh configuration folder and a vault whose active tab is a generated
map of NODES nodes (a root, branches of 25 leaves); starts `tavik --vault VAULT` and
reports

- readyMs: from just before the process is started until the page is ready (the map's
  editor has settled and the start-up screen is gone), on the wall clock;
- cpuMs: the processor time tavik and its WebKit processes used until ready (within the
  bench's 50 ms polling); on a busy machine it varies far less than the wall clock;
- the steps on the way, from the page's own marks (epoch milliseconds, so comparable
  with the bench's clock): navigation start in the web process, the page's HTML
  received, main script running, start-up bindings answered, first node in the canvas;
- pssMB: after SETTLE_S seconds of rest once ready, the proportional set size of tavik
  and every process below it (WebKit's web and network processes, through bubblewrap
  when sandboxed), from /proc/PID/smaps_rollup, with each process's share;
- anonMB: the part of pssMB the processes wrote themselves (heaps, stacks, the
  libraries' relocated data). Unlike the rest of pssMB it does not fall when other
  programs (other tavik windows, test runs) map the same libraries, so it compares
  builds on a busy machine.

Then it closes the window (SIGTERM twice: a close attempt, then without asking).
Usage: desktop_bench.sh <tavik binary> [rounds=5] [nodes=500]
"""
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

tavik = sys.argv[1]
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
nodes = int(sys.argv[3]) if len(sys.argv) > 3 else 500
SETTLE_S = float(os.environ.get("SETTLE_S", "3"))


def tree(count):
    root = {"data": {"text": "Root"}, "children": []}
    made, branch = 1, None
    while made < count:
        if branch is None or len(branch["children"]) >= 25:
            branch = {"data": {"text": "Branch %d" % len(root["children"])}, "children": []}
            root["children"].append(branch)
        else:
            branch["children"].append({"data": {"text": "Leaf %d" % made}, "children": []})
        made += 1
    return root


def descendants(pid):
    """pid and every process below it."""
    children = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % d) as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat.rsplit(")", 1)[1].split()[1])
        children.setdefault(ppid, []).append(int(d))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def pss_kb(pid, field="Pss:"):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith(field):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def cpu_ms(pid):
    """Processor time (user and system) the process has used so far."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0
    return (int(fields[11]) + int(fields[12])) * 1000 / os.sysconf("SC_CLK_TCK")


def name(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return "?"


def one_round():
    tmp = tempfile.mkdtemp(prefix="tavik-bench-")
    vault = os.path.join(tmp, "vault")
    os.makedirs(os.path.join(vault, ".tavik"))
    doc = {"version": 1, "root": tree(nodes), "layout": "logicalStructure", "theme": {"template": "default", "config": {}}}
    with open(os.path.join(vault, "bench.tavi"), "w") as f:
        json.dump(doc, f)
    with open(os.path.join(vault, ".tavik", "workspace.json"), "w") as f:
        json.dump({"tabs": ["bench.tavi"], "active": "bench.tavi", "views": {}}, f)
    report = os.path.join(tmp, "report.jsonl")
    env = dict(os.environ)
    env.update({
        "XDG_CONFIG_HOME": os.path.join(tmp, "config"),
        "XDG_DATA_HOME": os.path.join(tmp, "data"),
        "XDG_CACHE_HOME": os.path.join(tmp, "cache"),
        "TAVIK_DESKTOP_SMOKE_REPORT": report,
    })
    log = open(os.path.join(tmp, "tavik.log"), "w")
    t0 = time.time() * 1000
    proc = subprocess.Popen([tavik, "--vault", vault], env=env, stdout=log, stderr=subprocess.STDOUT)
    try:
        end = time.monotonic() + 120
        ready = None
        while time.monotonic() < end and ready is None:
            if os.path.exists(report):
                with open(report) as f:
                    lines = [json.loads(x) for x in f if x.strip()]
                if lines:
                    ready = lines[0]
            time.sleep(0.05)
        if not ready or ready.get("ready") is not True:
            keep = tempfile.mkdtemp(prefix="tavik-bench-failed-")
            shutil.copy(os.path.join(tmp, "tavik.log"), keep)
            raise SystemExit("page did not get ready: %r (log in %s)" % (ready, keep))
        cpu = sum(cpu_ms(p) for p in descendants(proc.pid))
        timing = ready.get("timing") or {}
        row = {"readyMs": round(timing["ready"] - t0) if "ready" in timing else None}
        for k in ("origin", "html", "script", "bindings", "node"):
            if k in timing:
                row[k + "Ms"] = round(timing[k] - t0)
        row["cpuMs"] = round(cpu)
        time.sleep(SETTLE_S)
        procs, anon = {}, 0
        for p in descendants(proc.pid):
            kb = pss_kb(p)
            if kb:
                procs[name(p)] = procs.get(name(p), 0) + kb
                anon += pss_kb(p, "Pss_Anon:")
        row["pssMB"] = round(sum(procs.values()) / 1024, 1)
        row["anonMB"] = round(anon / 1024, 1)
        row["byProcess"] = {k: round(v / 1024, 1) for k, v in sorted(procs.items())}
        return row
    finally:
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        shutil.rmtree(tmp, ignore_errors=True)


rows = []
for i in range(rounds):
    row = one_round()
    print(json.dumps(row), flush=True)
    rows.append(row)
for key in ("readyMs", "cpuMs", "pssMB", "anonMB"):
    xs = [r[key] for r in rows if r.get(key) is not None]
    if xs:
        print("%s: median %s, min %s, max %s" % (key, statistics.median(xs), min(xs), max(xs)), flush=True)
