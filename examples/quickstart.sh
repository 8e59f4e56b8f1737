#!/usr/bin/env bash
# The quick start in one command: builds everything (Release), writes the built-in sample,
# plays it (in a window when a display is present, else headless through SDL's dummy
# drivers), converts it to Matroska, takes a snapshot PNG, and prints where the outputs are.
#   examples/quickstart.sh [BUILD_DIR [OUT_DIR]]    (defaults: build-quickstart, quickstart-out)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-quickstart}
out=${2:-quickstart-out}
scripts/setup
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
wztool="$build/bin/wztool"
mkdir -p "$out"

"$wztool" sample "$out/sample.wz"
echo "sample:   $out/sample.wz ($("$wztool" probe "$out/sample.wz" | grep '^records:'))"
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
    echo "play:     a window (space pause, right step, +/- rate, s snapshot, q quit)"
    "$wztool" play "$out/sample.wz" --autoexit --snapshot-dir "$out"
else
    echo "play:     no display, decoding headless"
    SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "$wztool" play "$out/sample.wz" --autoexit --snapshot-dir "$out"
fi
"$wztool" convert "$out/sample.wz" "$out/sample.mkv" >/dev/null
echo "convert:  $out/sample.mkv"
"$wztool" snapshot "$out/sample.wz" --at 2 "$out/sample-2s.png" >/dev/null
echo "snapshot: $out/sample-2s.png"
