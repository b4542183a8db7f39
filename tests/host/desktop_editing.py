"""Editing keys in the real desktop window, run under Xvfb by desktop_smoke.sh.

The page's keyboard features were written against a browser; here real X input
(XTest) goes through GTK and WebKitGTK to the page: "?" opens the shortcut list,
Ctrl+K the link picker that links a node to another map, Shift+F10 and the Menu key
the node menu (whose items Tab reaches, here to add a note), Ctrl+Shift+K a web link,
Ctrl+= and Ctrl+0 zoom, Ctrl+C and Ctrl+V copy a node, typing on a selected node
replaces its text, the node menu adds a relationship line (ended by a click on the
target) and a boundary, "[[" typed in a new node offers the maps to link, the zoom
indicator's buttons zoom, and the style panel's layout choice changes the map's layout. Links, notes, copies and text are checked in the saved file. The page's state is read from the test
report the window writes in this mode.
"""
import ctypes
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

from desktop_support import Check, cleanup, private_env

tavik, out = os.path.abspath(sys.argv[1]), sys.argv[2]
tmp = tempfile.mkdtemp(prefix="tavik-editing-")
report = os.path.join(tmp, "report.jsonl")
check = Check("desktop editing", out, report, "desktop-editing-report.jsonl")
fail, wait_for = check.fail, check.wait_for


# --- Real input through the XTest extension. ---
x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
xtst = ctypes.cdll.LoadLibrary("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XFlush.argtypes = [ctypes.c_void_p]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]

display = x11.XOpenDisplay(None)
if not display:
    fail("no X display")


def keycode(name):
    code = x11.XKeysymToKeycode(display, x11.XStringToKeysym(name.encode()))
    if not code:
        fail("no key for " + name)
    return code


def press(*names):
    """A chord: the keys go down in order and come up in reverse (e.g. Control_L, k)."""
    codes = [keycode(n) for n in names]
    for c in codes:
        xtst.XTestFakeKeyEvent(display, c, 1, 0)
    for c in reversed(codes):
        xtst.XTestFakeKeyEvent(display, c, 0, 0)
    x11.XFlush(display)
    time.sleep(0.05)


# Characters that are not plain letters: the keys that type them on a US layout.
CHARS = {":": ("Shift_L", "colon"), "/": ("slash",), ".": ("period",), " ": ("space",)}


def type_text(text):
    for ch in text:
        press(*CHARS.get(ch, (ch,)))


def tab_to(testid, limit=20):
    """Tab through the page until the element with that test id has the focus."""
    for _ in range(limit):
        s = latest() or {}
        if s.get("focused") == testid:
            return
        press("Tab")
        wait_for(lambda: latest() is not None, 5, "the page")
        time.sleep(0.2)
    fail("Tab never reached %s; focus on %r" % (testid, (latest() or {}).get("focused")))


def click(x, y):
    xtst.XTestFakeMotionEvent(display, -1, int(x), int(y), 0)
    xtst.XTestFakeButtonEvent(display, 1, 1, 0)
    xtst.XTestFakeButtonEvent(display, 1, 0, 0)
    x11.XFlush(display)


# --- The page's state, as reported by the window. ---
def latest():
    if not os.path.exists(report):
        return None
    with open(report) as f:
        lines = [x for x in f if x.strip()]
    for line in reversed(lines):
        try:
            state = json.loads(line)
        except ValueError:
            continue  # a line being written
        if state.get("ready") is True:
            return state
    return None


def node_of(state, text):
    """The node whose text starts with `text` (icons of links and notes add their own)."""
    for n in state.get("nodes") or []:
        if n["text"].strip().startswith(text):
            return n
    return None


def on_screen(state, x, y):
    return state["origin"]["x"] + x, state["origin"]["y"] + y


def dialog_shown(text):
    def pred():
        s = latest()
        return s if s and any(text in d for d in s.get("dialogs") or []) else None
    return pred


def no_dialog():
    s = latest()
    return s if s and not s.get("dialogs") else None


def select(text):
    """Clicks the node until the page shows it selected: its first view may still move
    it away under the pointer."""
    for _ in range(8):
        s = wait_for(lambda: (lambda st: st if st and node_of(st, text) else None)(latest()), 30, "node " + text)
        n = node_of(s, text)
        if n["active"]:
            # A click now could be handled after the keys that follow it.
            return
        # Near the left edge: a link's icon sits at the right of the text, and a click on
        # it would open the link (a web link in the system browser).
        click(*on_screen(s, n["x"] + min(10, n["w"] / 4), n["y"] + n["h"] / 2))
        end = time.monotonic() + 2
        while time.monotonic() < end:
            st = latest()
            if st and (node_of(st, text) or {}).get("active"):
                return
            time.sleep(0.1)
    fail("node %s could not be selected; last state: %r" % (text, latest()))


def pick_other_map():
    """In the open link picker: a few letters of the other map's name, then Enter."""
    for key in "oth":
        press(key)
    # Once the letters are in the field its placeholder is gone; the other map is offered.
    wait_for(lambda: (lambda st: st and any("other" in d and "Type to filter" not in d for d in st["dialogs"]))(latest()),
             10, "the typed letters in the picker, offering the other map")
    press("Return")
    wait_for(no_dialog, 10, "the link picker to close once the link is made")


def map_text():
    with open(os.path.join(vault, "plan.tavi")) as f:
        return f.read()


# --- The run. ---
vault = os.path.join(tmp, "vault")
os.makedirs(os.path.join(vault, ".tavik"))
with open(os.path.join(vault, "plan.tavi"), "w") as f:
    f.write(json.dumps({"root": {"data": {"text": "Plan", "uid": "r"}, "children": [
        {"data": {"text": "Alpha", "uid": "a"}, "children": []},
        {"data": {"text": "Beta", "uid": "b"}, "children": []}]}}))
with open(os.path.join(vault, "other.tavi"), "w") as f:
    f.write('{"root":{"data":{"text":"Other"},"children":[]}}')
env = private_env(tmp, TAVIK_DESKTOP_SMOKE_REPORT=report)

log = open(os.path.join(out, "tavik-editing.log"), "w")
proc = subprocess.Popen([tavik, "plan.tavi"], cwd=vault, env=env, stdout=log, stderr=subprocess.STDOUT)
passed = 0
try:
    wait_for(lambda: (lambda s: s if s and s.get("active") == "plan.tavi" and node_of(s, "Beta") else None)(latest()),
             90, "the map on the canvas")

    select("Alpha")
    press("Shift_L", "question")
    wait_for(dialog_shown("Keyboard shortcuts"), 10, "the shortcut list after ?")
    press("Escape")
    wait_for(no_dialog, 10, "the shortcut list to close on Escape")
    passed += 1

    # Ctrl+K, a few letters of the other map's name and Enter link the node to it.
    select("Beta")
    press("Control_L", "k")
    wait_for(dialog_shown("Link to a map"), 10, "the link picker after Ctrl+K")
    pick_other_map()
    wait_for(lambda: '"hyperlink": "other.tavi"' in map_text() or '"hyperlink":"other.tavi"' in map_text(), 15,
             "the link to other.tavi saved on the node")
    passed += 1

    # The node menu from the keyboard: Shift+F10 (which GTK also binds) and the Menu key.
    for chord in (("Shift_L", "F10"), ("Menu",)):
        select("Alpha")
        press(*chord)
        wait_for(lambda: (lambda st: st and st.get("nodeMenu") and st.get("focused") == "node-menu-insert-child")(latest()),
                 10, "the node menu with its first item focused after " + "+".join(chord))
        press("Escape")
        wait_for(lambda: (lambda st: st and not st.get("nodeMenu"))(latest()), 10, "the node menu to close")
    passed += 1

    before = wait_for(lambda: (latest() or {}).get("zoom"), 10, "the zoom indicator")
    press("Control_L", "equal")
    wait_for(lambda: (latest() or {}).get("zoom") not in (None, before), 10, "Ctrl+= to change the zoom from " + before)
    press("Control_L", "0")
    wait_for(lambda: (latest() or {}).get("zoom") == "100%", 10, "Ctrl+0 to show 100%")
    passed += 1

    # Typing on a selected node replaces its text; Enter ends the edit and autosave writes it.
    select("Alpha")
    for key in "zeta":
        press(key)
    press("Return")
    wait_for(lambda: "zeta" in map_text() and "Alpha" not in map_text(), 15,
             "the typed text to replace Alpha on disk")
    passed += 1

    # A web link from the keyboard: Ctrl+Shift+K, the address, Enter.
    select("Plan")
    press("Control_L", "Shift_L", "k")
    wait_for(dialog_shown("https://"), 10, "the web link dialog after Ctrl+Shift+K")
    type_text("https://example.org/a")
    press("Return")
    wait_for(no_dialog, 10, "the web link dialog to close on Enter")
    wait_for(lambda: "https://example.org/a" in map_text(), 15, "the web link saved on the root")
    passed += 1

    # A note through the node menu, reached and confirmed with Tab and Enter only.
    select("Plan")
    press("Shift_L", "F10")
    wait_for(lambda: (latest() or {}).get("focused") == "node-menu-insert-child", 10, "the node menu")
    tab_to("node-menu-note")
    press("Return")
    wait_for(lambda: (latest() or {}).get("dialogs"), 10, "the note dialog")
    type_text("see page two")
    tab_to("node-details-ok")
    press("Return")
    wait_for(no_dialog, 10, "the note dialog to close")
    wait_for(lambda: '"note": "see page two"' in map_text() or '"note":"see page two"' in map_text(), 15,
             "the note saved on the root")
    passed += 1

    # Copy and paste of a node through the desktop clipboard: Ctrl+C on Beta, Ctrl+V on the root.
    def beta_count():
        stack, n = [json.loads(map_text())["root"]], 0
        while stack:
            node = stack.pop()
            n += "Beta" in str(node["data"].get("text"))
            stack.extend(node.get("children") or [])
        return n
    select("Beta")
    press("Control_L", "c")
    select("Plan")
    press("Control_L", "v")
    wait_for(lambda: beta_count() == 2, 15, "the pasted copy of Beta saved under the root")
    passed += 1

    # A relationship line: the node menu's entry (Tab and Enter), then a click on the target.
    select("Beta")
    press("Shift_L", "F10")
    wait_for(lambda: (latest() or {}).get("focused") == "node-menu-insert-child", 10, "the node menu")
    tab_to("node-menu-relation-line")
    press("Return")
    wait_for(lambda: (lambda st: st and not st.get("nodeMenu"))(latest()), 10, "the node menu to close")
    target = node_of(latest(), "zeta")
    click(*on_screen(latest(), target["x"] + target["w"] / 2, target["y"] + target["h"] / 2))
    wait_for(lambda: '"associativeLineTargets"' in map_text() and '"a"' in map_text().split('"associativeLineTargets"')[1][:40],
             15, "the relationship line from Beta to the renamed Alpha saved")
    passed += 1

    # A boundary around a node, from the node menu.
    select("zeta")
    press("Shift_L", "F10")
    wait_for(lambda: (latest() or {}).get("focused") == "node-menu-insert-child", 10, "the node menu")
    tab_to("node-menu-add-boundary")
    press("Return")
    wait_for(lambda: '"outerFrame"' in map_text(), 15, "the boundary saved")
    passed += 1

    # "[[" while typing a node's text offers the vault's maps; Enter links the node.
    select("Plan")
    press("Tab")  # a new child, being edited
    wait_for(lambda: (latest() or {}).get("editing"), 10, "the new child's text editor to take the keyboard")
    press("bracketleft")
    press("bracketleft")
    wait_for(dialog_shown("Link to a map"), 10, "the link picker after [[")
    pick_other_map()
    wait_for(lambda: map_text().count("other.tavi") >= 2, 15, "a second link to other.tavi saved, on the new child")
    passed += 1

    # The zoom indicator's own buttons, reached with Tab and pressed with Enter. Tab moves
    # the focus only while no node is selected (otherwise it inserts a child): a click on
    # the empty canvas clears the selection first.
    def nothing_selected():
        st = latest()
        return st if st and not any(n["active"] for n in st.get("nodes") or []) else None
    st = latest()
    for _ in range(5):
        click(*on_screen(st, st["canvas"]["x"] + 15, st["canvas"]["y"] + 60))
        time.sleep(0.5)
        if nothing_selected():
            break
    wait_for(nothing_selected, 10, "no node selected after a click on the empty canvas")
    before = wait_for(lambda: (latest() or {}).get("zoom"), 10, "the zoom indicator")
    tab_to("zoom-in", 60)
    press("Return")
    wait_for(lambda: (latest() or {}).get("zoom") not in (None, before), 10, "the + button to zoom in from " + before)
    zoomed = latest()["zoom"]
    tab_to("zoom-out", 60)
    press("Return")
    wait_for(lambda: (latest() or {}).get("zoom") not in (None, zoomed), 10, "the - button to zoom out from " + zoomed)
    passed += 1

    # A layout from the style panel's choice, opened and chosen from the keyboard.
    layout_before = json.loads(map_text()).get("layout")
    tab_to("toolbar-style", 60)
    press("Return")
    tab_to("style-layout", 60)
    press("Return")
    time.sleep(0.3)
    press("Down")
    press("Return")
    wait_for(lambda: json.loads(map_text()).get("layout") not in (None, layout_before), 15,
             "a layout other than %r saved in the map" % layout_before)
    passed += 1

    # A picture on the system clipboard (xclip holds it) pasted with Ctrl+V onto a node.
    def png(w, h, rgb):
        import struct
        import zlib

        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
        rows = b"".join(b"\0" + bytes(rgb) * w for _ in range(h))
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
    picture = os.path.join(tmp, "red.png")
    with open(picture, "wb") as f:
        f.write(png(24, 16, (220, 30, 30)))
    owner = subprocess.Popen(["xclip", "-selection", "clipboard", "-t", "image/png", "-i", picture],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        select("Beta")
        press("Control_L", "v")
        assets = os.path.join(vault, "assets")
        wait_for(lambda: '"image"' in map_text() and os.path.isdir(assets) and os.listdir(assets), 15,
                 "the pasted picture saved as an attachment of a node")
        with open(os.path.join(assets, os.listdir(assets)[0]), "rb") as f:
            if f.read() != png(24, 16, (220, 30, 30)):
                fail("the saved picture is not the one on the clipboard")
    finally:
        owner.kill()
    passed += 1

    os.kill(proc.pid, signal.SIGTERM)
    check.exits_cleanly(proc, "on SIGTERM")
    print("desktop editing: %d passed, 0 failed" % passed, flush=True)
finally:
    cleanup(proc, tmp)
