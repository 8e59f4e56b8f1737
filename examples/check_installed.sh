#!/usr/bin/env bash
# Builds the examples against an installed wzdecode, once through pkg-config and once
# through find_package, and runs each on a sample stream.
#   examples/check_installed.sh PREFIX WZTOOL WORKDIR
set -euo pipefail
prefix=$1 wztool=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
"$wztool" sample "$work/sample.wz" --seconds 2 --size 176x144
# Four seconds of the README's sample: 100 pictures and 64000 bytes of 16-bit sound, every
# one of which the README's playback example must deliver.
"$wztool" sample "$work/four.wz" --seconds 4
# Four seconds as an encoder and a recorder make them: x264 with two B frames, 8 kHz sound
# interleaved, the last record a sound block. All 100 pictures and 64000 bytes of sound too.
ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -t 4 -c:v libx264 -bf 2 -g 12 \
    -pix_fmt yuv420p -f h264 "$work/four.h264"
ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=8000:duration=4 -ac 1 -c:a pcm_s16le \
    "$work/four.wav"
"$wztool" mux --format std --video "$work/four.h264" --audio "$work/four.wav" "$work/four-x264.wz"

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
libdir=$(pkg-config --variable=libdir wzdecode)
for example in parse_stream play_stream; do
    # shellcheck disable=SC2046  # pkg-config's flags are several words
    cc -std=c11 -Wall -Wextra -Werror "$here/$example.c" -o "$work/$example-pkgconfig" \
        $(pkg-config --cflags --libs wzdecode) -Wl,-rpath,"$libdir"
    echo "-- $example (pkg-config)"
    "$work/$example-pkgconfig" "$work/sample.wz"
done
cc -std=c11 -Wall -Wextra -Werror "$here/play_to_end.c" -o "$work/play_to_end-pkgconfig" \
    $(pkg-config --cflags --libs wzdecode) -Wl,-rpath,"$libdir"
echo "-- play_to_end (pkg-config)"
"$work/play_to_end-pkgconfig" "$work/four.wz" 100 64000
"$work/play_to_end-pkgconfig" "$work/four-x264.wz" 100 64000
cc -std=c11 -Wall -Wextra -Werror "$here/seek_stream.c" -o "$work/seek_stream-pkgconfig" \
    $(pkg-config --cflags --libs wzdecode) -Wl,-rpath,"$libdir"
echo "-- seek_stream (pkg-config)"
"$work/seek_stream-pkgconfig" "$work/four.wz" 2.5

cmake -S "$here" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
for example in parse_stream play_stream; do
    echo "-- $example (find_package)"
    "$work/cmake/$example" "$work/sample.wz"
done
echo "-- play_to_end (find_package)"
"$work/cmake/play_to_end" "$work/four.wz" 100 64000
"$work/cmake/play_to_end" "$work/four-x264.wz" 100 64000
echo "-- seek_stream (find_package)"
"$work/cmake/seek_stream" "$work/four.wz" 2.5
