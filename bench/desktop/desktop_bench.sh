#!/usr/bin/env bash
# Desktop window start-up and memory under Xvfb; see desktop_bench.py.
# Usage: bench/desktop/desktop_bench.sh <tavik binary> [rounds=5] [nodes=500]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# As in the desktop smoke test: no D-Bus session or accessibility bus here.
export NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
exec xvfb-run -a -s "-screen 0 1400x1000x24" python3 "$here/desktop_bench.py" "$@"
