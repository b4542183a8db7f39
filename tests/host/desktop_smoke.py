"""Desktop smoke test, run under Xvfb by desktop_smoke.sh.

Starts tavik with a throw-away configuration folder and vault, waits until the page
inside the window reports that it showed the capability record and the vault tree,
takes a screenshot, then closes the window the way a window manager does
(WM_DELETE_WINDOW) and checks that the close went through the close protocol: the
first attempt is kept open while the page confirms, then the window closes and the
process exits with status 0.
"""
import ctypes
import json
import os
import subprocess
import sys
import tempfile

from desktop_support import Check, cleanup

tavik, out = sys.argv[1], sys.argv[2]
check = Check("desktop smoke")
fail, wait_for = check.fail, check.wait_for


# --- X11 through ctypes: find the window by title and ask it to close. ---
x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                           ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                           ctypes.POINTER(ctypes.c_uint)]
x11.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XFree.argtypes = [ctypes.c_void_p]


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


display = x11.XOpenDisplay(None)
if not display:
    fail("no X display")


def find_windows(title):
    """Every window with that name: GTK also names its hidden client-leader window
    after the program, so the toplevel is among them, not necessarily the first."""
    hits = []

    def walk(win):
        name = ctypes.c_char_p()
        if x11.XFetchName(display, win, ctypes.byref(name)) and name.value is not None:
            if name.value.decode(errors="replace") == title:
                hits.append(win)
            x11.XFree(name)
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, n = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not x11.XQueryTree(display, win, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(children),
                              ctypes.byref(n)):
            return
        kids = [children[i] for i in range(n.value)]
        if children:
            x11.XFree(children)
        for k in kids:
            walk(k)

    walk(x11.XDefaultRootWindow(display))
    return hits


def request_close(win):
    ev = ClientMessage()
    ev.type = 33  # ClientMessage
    ev.send_event = 1
    ev.display = display
    ev.window = win
    ev.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    ev.format = 32
    ev.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    ev.data[1] = 0  # CurrentTime
    x11.XSendEvent(display, win, 0, 0, ctypes.byref(ev))
    x11.XFlush(display)


# --- The run. ---
tmp = tempfile.mkdtemp(prefix="tavik-smoke-")
vault = os.path.join(tmp, "vault")
os.makedirs(os.path.join(vault, "notes"))
with open(os.path.join(vault, "first.tavi"), "w") as f:
    f.write('{"root":{"data":{"text":"first"},"children":[]}}')
with open(os.path.join(vault, "notes", "second.tavi"), "w") as f:
    f.write('{"root":{"data":{"text":"second"},"children":[]}}')
report = os.path.join(tmp, "report.jsonl")
env = dict(os.environ)
env.update({
    "XDG_CONFIG_HOME": os.path.join(tmp, "config"),
    "XDG_DATA_HOME": os.path.join(tmp, "data"),
    "XDG_CACHE_HOME": os.path.join(tmp, "cache"),
    # A private runtime folder: a tavik window of the user running the tests must not
    # receive this run's request.
    "XDG_RUNTIME_DIR": os.path.join(tmp, "run"),
    "TAVIK_DESKTOP_SMOKE_REPORT": report,
})
os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
log = open(os.path.join(out, "tavik.log"), "w")
proc = subprocess.Popen([tavik, "--vault", vault], env=env, stdout=log, stderr=subprocess.STDOUT)
try:
    def report_lines():
        if not os.path.exists(report):
            return None
        with open(report) as f:
            lines = [json.loads(x) for x in f if x.strip()]
        return lines or None

    lines = wait_for(report_lines, 90, "the page to report ready")
    ready = lines[0]
    if ready.get("ready") is not True:
        fail("page did not start: %r" % ready)
    caps = ready["capabilities"]
    if caps.get("desktopWindow") is not True or caps.get("localFileDialogs") is not True:
        fail("desktop capabilities wrong: %r" % caps)
    if caps.get("webSearch") is not False or caps.get("meeting") is not False:
        fail("account capabilities must be off without an account: %r" % caps)
    if ready.get("vaultRoot") != vault:
        fail("vault not open: %r" % ready.get("vaultRoot"))
    names = [c["name"] for c in ready["tree"].get("children", [])]
    if names != ["notes", "first.tavi"]:
        fail("tree not as on disk: %r" % names)

    # The page is ready; its first paint may still be on its way. The start-up screen is
    # blank at the left edge, where the workspace shows its sidebar with the vault tree.
    shot = os.path.join(out, "desktop.png")
    def painted():
        subprocess.run(["import", "-window", "root", shot], check=True)
        std = subprocess.run(["convert", shot, "-crop", "240x600+0+60", "-format", "%[fx:standard_deviation]",
                              "info:"], check=True, capture_output=True, text=True).stdout
        return float(std) > 0.02
    wait_for(painted, 20, "the workspace to be painted")

    for win in wait_for(lambda: find_windows("tavik"), 10, "the window"):
        request_close(win)
    check.exits_cleanly(proc)
    closing = report_lines()[-1]
    # First attempt kept open and "app:before-close" sent; the page's ConfirmClose made
    # the host close again, which then went through.
    if closing != {"closeAttempts": 2, "keptOpen": 1}:
        fail("close protocol not followed: %r" % closing)
    print("desktop smoke: 1 passed, 0 failed (screenshot: %s)" % shot, flush=True)
finally:
    cleanup(proc, tmp)
