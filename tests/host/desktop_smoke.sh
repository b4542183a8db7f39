#!/usr/bin/env bash
# The desktop smoke test: starts the real window under Xvfb and drives it through its
# page and the window system. Usage: desktop_smoke.sh <tavik binary> <output folder>
# [test script, default desktop_smoke.py]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$2"
mkdir -p "$out"
# No D-Bus session or accessibility bus exists here; these keep GTK from waiting for one.
export NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
# The scripts share a module; its compiled copy must not land in the source tree.
export PYTHONDONTWRITEBYTECODE=1
exec xvfb-run -a -s "-screen 0 1400x1000x24" python3 "$here/${3:-desktop_smoke.py}" "$1" "$out"
