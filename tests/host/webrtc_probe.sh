#!/usr/bin/env bash
# Asks this system's WebKitGTK whether a page gets working WebRTC and media capture
# (docs/meetings.md records the answer). Builds the probe, runs it under Xvfb with real
# devices and then with WebKit's mock capture devices, and prints its findings.
# Usage: tests/host/webrtc_probe.sh [output folder]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="${1:-$(mktemp -d)}"
mkdir -p "$out"
cc -O1 -o "$out/webrtc_probe" "$here/webrtc_probe.c" $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
export NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
for mock in 0 1; do
  echo "== mock capture devices: $mock"
  MOCK=$mock timeout 180 xvfb-run -a -s "-screen 0 1280x800x24" "$out/webrtc_probe" 2>"$out/probe-mock$mock.log" |
    grep '^{'
done
