"""The Debian packages, checked as a user's system would meet them.

Usage: package_test.py <build folder>

Builds the packages of the build with CPack into a fresh folder, then checks their
control fields (the library dependencies come from dpkg-shlibdeps), their contents,
lintian (no errors), the desktop entry, the AppStream data and the file types; the
tavik package unpacked into a temporary root runs --version, --help, serve and mcp from
there. The tavik-cloud package is checked when the build made one.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.request

build = os.path.abspath(sys.argv[1])
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED: " + what, flush=True)


def run(cmd, **kw):
    kw.setdefault("capture_output", True)
    kw.setdefault("text", True)
    kw.setdefault("timeout", 300)
    return subprocess.run(cmd, **kw)


tmp = tempfile.mkdtemp(prefix="tavik-package-")
try:
    out = os.path.join(tmp, "debs")
    made = run(["cpack", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out], timeout=900)
    if made.returncode != 0:
        print(made.stdout + made.stderr)
        sys.exit("package test: cpack failed")
    debs = {re.sub(r"_.*", "", f): os.path.join(out, f) for f in os.listdir(out) if f.endswith(".deb")}
    check("tavik" in debs, "a tavik_*.deb was made (got %r)" % sorted(debs))
    if "tavik" not in debs:
        sys.exit(1)
    deb = debs["tavik"]

    # --- control fields ---
    fields = {}
    for name in ["Package", "Version", "Architecture", "Depends", "Section", "Maintainer", "Description"]:
        fields[name] = run(["dpkg-deb", "-f", deb, name]).stdout.strip()
    check(fields["Package"] == "tavik", "Package is tavik: %r" % fields["Package"])
    check(fields["Architecture"] == run(["dpkg", "--print-architecture"]).stdout.strip(), "Architecture")
    depends = fields["Depends"]
    for lib in ["libc6", "libwebkit2gtk-4.1-0", "libgtk-3-0", "libarchive13", "libicu72"]:
        check(re.search(r"(^|, )%s( |,|$)" % re.escape(lib), depends) is not None,
              "Depends names %s (from dpkg-shlibdeps): %s" % (lib, depends))
    check(os.path.basename(deb) == "tavik_%s_%s.deb" % (fields["Version"], fields["Architecture"]), "file name")
    info = run(["dpkg-deb", "--info", deb]).stdout
    check("md5sums" in info, "the package lists md5sums")

    # --- contents ---
    listing = run(["dpkg-deb", "--contents", deb]).stdout
    paths = {line.split()[-1].lstrip(".") for line in listing.splitlines() if line.strip()}
    expected = ["/usr/bin/tavik", "/usr/share/applications/org.tavik.Tavik.desktop",
                "/usr/share/metainfo/org.tavik.Tavik.metainfo.xml", "/usr/share/mime/packages/tavik.xml",
                "/usr/share/icons/hicolor/scalable/apps/tavik.svg", "/usr/share/man/man1/tavik.1.gz",
                "/usr/share/doc/tavik/copyright", "/usr/share/doc/tavik/changelog.gz"]
    expected += ["/usr/share/icons/hicolor/%dx%d/apps/tavik.png" % (s, s) for s in (16, 24, 32, 48, 64, 128, 256, 512)]
    for p in expected:
        check(p in paths, "the package holds " + p)
    check(all(p.startswith("/usr/") or p in ("/", "/usr") for p in paths if p),
          "everything under /usr: %r" % sorted(p for p in paths if not p.startswith("/usr")))
    for line in listing.splitlines():
        owner = line.split()[1] if len(line.split()) > 1 else ""
        check(owner == "root/root", "owned by root: " + line)

    # --- lintian: no errors ---
    for name, path in sorted(debs.items()):
        lint = run(["lintian", "--fail-on", "error", "--tag-display-limit", "0", path], timeout=600)
        print("lintian %s:\n%s" % (name, lint.stdout.strip() or "(clean)"), flush=True)
        check(lint.returncode == 0, "lintian finds no errors in %s" % name)

    # --- unpacked into a temporary root ---
    root = os.path.join(tmp, "root")
    check(run(["dpkg", "-x", deb, root]).returncode == 0, "dpkg -x")
    tavik = os.path.join(root, "usr/bin/tavik")
    r = run(["desktop-file-validate", os.path.join(root, "usr/share/applications/org.tavik.Tavik.desktop")])
    check(r.returncode == 0 and "error" not in r.stdout, "desktop-file-validate: " + r.stdout + r.stderr)
    r = run(["appstreamcli", "validate", "--no-net", os.path.join(root, "usr/share/metainfo/org.tavik.Tavik.metainfo.xml")])
    check(r.returncode == 0, "appstreamcli validate: " + r.stdout + r.stderr)
    for size in (16, 256):
        r = run(["file", "-b", os.path.join(root, "usr/share/icons/hicolor/%dx%d/apps/tavik.png" % (size, size))])
        check(("PNG image data, %d x %d" % (size, size)) in r.stdout, "the %dpx icon is a %dx%d PNG: %s" % (size, size, size, r.stdout))
    man = run(["man", "-l", "-Tutf8", os.path.join(root, "usr/share/man/man1/tavik.1.gz")], env=dict(os.environ, MANWIDTH="80"))
    text = re.sub(".\b", "", man.stdout)  # bold and underline are overstruck
    check("EXIT STATUS" in text and "--vault" in text, "the man page renders with its sections: %r" % text[:300])

    home = os.path.join(tmp, "home")
    env = dict(os.environ)
    for var, sub in [("HOME", ""), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                     ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "run")]:
        env[var] = os.path.join(home, sub)
        os.makedirs(env[var], mode=0o700, exist_ok=True)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)

    r = run([tavik, "--version"], env=env)
    check(r.returncode == 0 and r.stdout.strip() == "tavik " + fields["Version"], "tavik --version: %r" % r.stdout)
    r = run([tavik, "--help"], env=env)
    check(r.returncode == 0 and "tavik serve" in r.stdout and "FILE" in r.stdout, "tavik --help: %r" % r.stdout)

    vault = os.path.join(tmp, "vault")
    os.makedirs(vault)
    with open(os.path.join(vault, "a.tavi"), "w") as f:
        f.write('{"root":{"data":{"text":"packaged"},"children":[]}}')

    # serve: the embedded page and a binding, from the unpacked root alone.
    serve = subprocess.Popen([tavik, "serve", "--vault", vault], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        line = serve.stdout.readline().strip()
        m = re.match(r"^http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64})$", line)
        check(m is not None, "serve prints its address first: %r" % line)
        if m:
            port, token = m.group(1), m.group(2)
            req = urllib.request.Request("http://127.0.0.1:%s/" % port, headers={"Authorization": "Bearer " + token})
            page = urllib.request.urlopen(req, timeout=30).read().decode()
            check("<html" in page.lower() and 'id="app"' in page, "serve answers with the embedded page")
            req = urllib.request.Request("http://127.0.0.1:%s/api/call/ReadMap" % port, data=b'["a.tavi"]',
                                         headers={"Authorization": "Bearer " + token,
                                                  "Content-Type": "application/json"})
            body = json.loads(urllib.request.urlopen(req, timeout=30).read())
            check("packaged" in body.get("result", ""), "serve reads the map: %r" % body)
    finally:
        serve.terminate()
        try:
            code = serve.wait(timeout=30)
            check(code == 0, "serve ends with 0 on SIGTERM, got %d" % code)
        except subprocess.TimeoutExpired:
            serve.kill()
            serve.wait()
            check(False, "serve stops on SIGTERM")

    # mcp: the handshake over standard input and output.
    hello = {"jsonrpc": "2.0", "id": 1, "method": "initialize",
             "params": {"protocolVersion": "2025-06-18", "capabilities": {},
                        "clientInfo": {"name": "package-test", "version": "1"}}}
    r = run([tavik, "mcp", "--vault", vault], env=env, input=json.dumps(hello) + "\n", timeout=60)
    first = r.stdout.splitlines()[0] if r.stdout else ""
    try:
        answer = json.loads(first)
    except ValueError:
        answer = {}
    check(answer.get("id") == 1 and "serverInfo" in answer.get("result", {}), "mcp answers initialize: %r" % first)

    # --- file types, with the package's MIME file in a private data folder ---
    data = os.path.join(tmp, "xdg-data")
    os.makedirs(os.path.join(data, "mime/packages"))
    os.makedirs(os.path.join(data, "applications"))
    shutil.copy(os.path.join(root, "usr/share/mime/packages/tavik.xml"), os.path.join(data, "mime/packages"))
    shutil.copy(os.path.join(root, "usr/share/applications/org.tavik.Tavik.desktop"), os.path.join(data, "applications"))
    check(run(["update-mime-database", os.path.join(data, "mime")]).returncode == 0, "update-mime-database")
    check(run(["update-desktop-database", os.path.join(data, "applications")]).returncode == 0, "update-desktop-database")
    shutil.copy(os.path.join(vault, "a.tavi"), os.path.join(tmp, "Plan.tavi"))
    with open(os.path.join(tmp, "Plan.tavipack"), "wb") as f:
        f.write(b"PK\x05\x06" + b"\0" * 18)  # an empty zip archive
    mime_env = dict(env, XDG_DATA_HOME=data, XDG_CURRENT_DESKTOP="GNOME", GIO_USE_VFS="local")
    for name, want in [("Plan.tavi", "application/x-tavik-map"), ("Plan.tavipack", "application/x-tavik-pack")]:
        got = run(["xdg-mime", "query", "filetype", os.path.join(tmp, name)], env=mime_env).stdout.strip()
        check(got == want, "xdg-mime query filetype %s: %r, want %r" % (name, got, want))
        got = run(["xdg-mime", "query", "default", want], env=mime_env).stdout.strip()
        check(got == "org.tavik.Tavik.desktop", "%s opens in tavik: %r" % (want, got))

    # --- tavik-cloud, when this build has it ---
    if "tavik-cloud" in debs:
        cloud = debs["tavik-cloud"]
        listing = run(["dpkg-deb", "--contents", cloud]).stdout
        for p in ["./usr/bin/tavik-cloud", "./lib/systemd/system/tavik-cloud.service", "./etc/tavik-cloud/",
                  "./usr/share/man/man8/tavik-cloud.8.gz", "./usr/share/doc/tavik-cloud/copyright"]:
            check(p in listing, "tavik-cloud holds " + p)
        info = run(["dpkg-deb", "--info", cloud]).stdout
        for script in ["postinst", "prerm", "postrm"]:
            check(script in info, "tavik-cloud has a %s" % script)
        check("adduser" in run(["dpkg-deb", "-f", cloud, "Depends"]).stdout, "tavik-cloud depends on adduser")
        # The unit must start the binary this package installs.
        root = os.path.join(tmp, "cloud-root")
        run(["dpkg-deb", "-x", cloud, root])
        with open(os.path.join(root, "lib/systemd/system/tavik-cloud.service")) as f:
            exec_start = next((l for l in f if l.startswith("ExecStart=")), "")
        binary = exec_start[len("ExecStart="):].split(" ")[0]
        check(binary.startswith("/") and os.path.isfile(os.path.join(root, binary.lstrip("/"))),
              "the unit starts %r, which the package holds" % binary)
        # A configuration file the unit names must exist after installation, or the
        # service could never start: postinst makes it when it is missing.
        if "--config /etc/tavik-cloud/config.json" in exec_start:
            ctrl = os.path.join(tmp, "cloud-ctrl")
            run(["dpkg-deb", "-e", cloud, ctrl])
            with open(os.path.join(ctrl, "postinst")) as f:
                check("/etc/tavik-cloud/config.json" in f.read(), "postinst makes the configuration file the unit names")
finally:
    shutil.rmtree(tmp, ignore_errors=True)

if failures:
    print("package test: %d failed" % len(failures))
    sys.exit(1)
print("package test: passed")
