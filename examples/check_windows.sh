#!/usr/bin/env bash
# Builds the examples for Windows against the installed DLL of scripts/build-windows (once
# through pkg-config, once through find_package), and the LoadLibrary host, runs them under
# wine on a sample stream and compares what they print with the same examples built for
# Linux against a Linux build.
#   examples/check_windows.sh WINDOWS_DIR LINUX_BUILD WORKDIR
# WINDOWS_DIR is the folder scripts/build-windows built into; LINUX_BUILD a Linux build
# folder with its wztool.
set -euo pipefail
windows=$(cd "$1" && pwd) linux=$(cd "$2" && pwd) work=$3
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
rm -rf "$work"
mkdir -p "$work/bin"
"$linux/bin/wztool" sample "$work/sample.wz" --seconds 2 --size 176x144

# Linux: the reference output.
for example in parse_stream play_stream; do
    cc -std=c11 -Wall -Wextra -Werror "$here/$example.c" -o "$work/$example-linux" -I"$root/include" \
        -L"$linux/lib" -lwzdecode -Wl,-rpath,"$linux/lib"
    "$work/$example-linux" "$work/sample.wz" >"$work/$example.linux"
done
cat "$work/parse_stream.linux" "$work/play_stream.linux" >"$work/load_library_host.linux"

# Windows: what a host needs is the three DLLs beside its program.
cp "$windows/install/bin/"*.dll "$work/bin/"
prefix=$windows/install
mingw=i686-w64-mingw32-gcc-posix
for example in parse_stream play_stream; do
    # shellcheck disable=SC2046  # pkg-config's flags are several words
    $mingw -std=c11 -Wall -Wextra -Werror "$here/$example.c" -o "$work/bin/$example.exe" \
        $(PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH= pkg-config --cflags --libs wzdecode)
done
$mingw -std=c11 -Wall -Wextra -Werror "$here/load_library_host.c" -o "$work/bin/load_library_host.exe" \
    -I"$prefix/include"
cmake -S "$here" -B "$work/cmake" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw32-i686.cmake" \
    -DCMAKE_PREFIX_PATH="$prefix" -DWZ_WINDOWS_DEPS="$prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null

status=0
# check NAME PROGRAM: runs PROGRAM under wine and compares its output with the Linux one.
check() {
    local name=$1 program=$2
    echo "-- $name under wine"
    "$windows/wine-run" "$program" "Z:${work//\//\\}\\sample.wz" | tr -d '\r' | tee "$work/$name.windows"
    if ! cmp -s "$work/$name.windows" "$work/${name%% *}.linux"; then
        echo "check_windows: $name differs from Linux:" >&2
        diff "$work/${name%% *}.linux" "$work/$name.windows" >&2 || true
        status=1
    fi
}
for example in parse_stream play_stream; do
    check "$example" "$work/bin/$example.exe"
    cp "$work/cmake/$example.exe" "$work/bin/$example-cmake.exe"
    check "$example (find_package)" "$work/bin/$example-cmake.exe"
done
check load_library_host "$work/bin/load_library_host.exe"

# The README's playback example to the end of an encoder-made stream: x264 with B frames and
# 8 kHz sound interleaved, the last record a sound block. Every picture and all the sound.
ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -t 4 -c:v libx264 -bf 2 -g 12 \
    -pix_fmt yuv420p -f h264 "$work/four.h264"
ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=8000:duration=4 -ac 1 -c:a pcm_s16le \
    "$work/four.wav"
"$linux/bin/wztool" mux --format std --video "$work/four.h264" --audio "$work/four.wav" "$work/four-x264.wz"
# shellcheck disable=SC2046  # pkg-config's flags are several words
$mingw -std=c11 -Wall -Wextra -Werror "$here/play_to_end.c" -o "$work/bin/play_to_end.exe" \
    $(PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH= pkg-config --cflags --libs wzdecode)
echo "-- play_to_end under wine"
if ! "$windows/wine-run" "$work/bin/play_to_end.exe" "Z:${work//\//\\}\\four-x264.wz" 100 64000 | tr -d '\r'; then
    echo "check_windows: play_to_end did not get 100 pictures and 64000 bytes of sound" >&2
    status=1
fi
exit $status
