#!/usr/bin/env bash
# Makes the user guide's controls diagram (help/assets/kestrane_controls.png) from a screenshot
# of the real editor at 960 x 480, English, controls panel open, with a signal playing, e.g.
#
#   clap_test_host editor Kestrane.clap --size 960x480 --signal noise:3 --seconds 8 --screenshot editor.png
#   bash help/controls-diagram.sh editor.png
#
# The numbered marks are those of the guide's "Controls" list: 1 Input Gain, 2 Function Plot,
# 3 Waveform View, 4 Reduction Meter, 5 Parameter Controls, 6 Output Meter. The window test of
# the diagram compares it with the editor outside these marks.
set -euo pipefail
shot="$1"
out="$(cd "$(dirname "$0")" && pwd)/assets/kestrane_controls.png"
# Centre of each mark, in the order of the list.
marks=("24,84" "238,86" "498,110" "870,88" "244,350" "602,358")
draw=()
for i in "${!marks[@]}"; do
  IFS=, read -r x y <<<"${marks[$i]}"
  draw+=(-fill "#70ffdd" -stroke "#121316" -strokewidth 2 -draw "circle ${x},${y} $((x + 11)),${y}")
  draw+=(-fill "#121316" -stroke none -font DejaVu-Sans-Bold -pointsize 14 -gravity NorthWest
         -annotate "+$((x - 4))+$((y - 9))" "$((i + 1))")
done
convert "$shot" -crop 960x480+0+0 +repage "${draw[@]}" -strip -define png:exclude-chunks=date,time "$out"
echo "wrote $out"
