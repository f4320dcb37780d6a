#!/usr/bin/env bash
# Makes the user guide's controls diagram (help/assets/kestrane_controls.png): the real editor at
# 960 x 480 in English with the controls panel open, 8 seconds after its page is ready, while
# the test host plays noise peaking at +3 dBFS (so that the Init curve clips it), with the
# numbered marks of the guide's "Controls" list drawn on it: 1 Input Gain, 2 Function Plot,
# 3 Waveform View, 4 Reduction Meter, 5 Parameter Controls, 6 Output Meter. The editor runs on
# an X server and in folders of its own.
#
#   bash help/controls-diagram.sh [build folder]     (default: build/default of this checkout)
#
# The window test of the diagram compares it with the editor outside these marks and outside
# what moves with the signal.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-${here}/../../build/default}" && pwd)"
out="${here}/assets/kestrane_controls.png"
host="${build}/tools/clap_test_host/clap_test_host"
bundle="${build}/bundle/Kestrane.clap"
[ -x "${host}" ] && [ -f "${bundle}" ] || { echo "controls-diagram: build the bundle and the test host in ${build} first" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/kestrane-diagram.XXXXXX")"
xvfb=""
editor=""
cleanup() {
  [ -n "${editor}" ] && kill "${editor}" 2>/dev/null || true
  [ -n "${xvfb}" ] && kill "${xvfb}" 2>/dev/null || true
  rm -rf "${work}"
}
trap cleanup EXIT
mkdir -p "${work}/home/.config/Marrowick/Kestrane" "${work}/tmp" "${work}/cache" "${work}/logs"
# English, the controls panel open, the diagnostics question answered (no prompt over the editor).
printf '%s' '{"schema_version": 5, "language": "en", "controls_visibility": "open", "diagnostics": {"crash_reporting_consent": false}}' \
  >"${work}/home/.config/Marrowick/Kestrane/settings.json"

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"${work}/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "${work}/display" ] && break; sleep 0.1; done
display=":$(cat "${work}/display")"
# The pointer rests outside the editor, so that no hover text lies over it.
DISPLAY="${display}" xdotool mousemove 1599 999

log="${work}/logs/Kestrane Latest.log"
(cd "${build}" && exec env DISPLAY="${display}" HOME="${work}/home" TMPDIR="${work}/tmp" \
  XDG_CONFIG_HOME="${work}/home/.config" XDG_CACHE_HOME="${work}/cache" TESK_LOG_DIR="${work}/logs" \
  TESK_LOG="info,kestrane_plugin::gui::commands=debug" \
  "${host}" editor "${bundle}" --size 960x480 --signal noise:+3 --seconds 90 \
  --until-file "${work}/done" --screenshot "${work}/editor.png" >"${work}/host.out" 2>&1) &
editor=$!
# The page is ready once it has listed the user presets, its last start-up command.
for _ in $(seq 600); do
  grep -q "kestrane.list_user_presets answered" "${log}" 2>/dev/null && break
  sleep 0.1
done
grep -q "kestrane.list_user_presets answered" "${log}" || { echo "controls-diagram: the editor's page did not start" >&2; exit 1; }
sleep 8
touch "${work}/done"
wait "${editor}"
editor=""
[ -f "${work}/editor.png" ] || { cat "${work}/host.out" >&2; exit 1; }

# Centre of each mark, in the order of the list.
marks=("24,84" "238,86" "498,110" "870,88" "244,350" "602,358")
draw=()
for i in "${!marks[@]}"; do
  IFS=, read -r x y <<<"${marks[$i]}"
  draw+=(-fill "#70ffdd" -stroke "#121316" -strokewidth 2 -draw "circle ${x},${y} $((x + 11)),${y}")
  draw+=(-fill "#121316" -stroke none -font DejaVu-Sans-Bold -pointsize 14 -gravity NorthWest
         -annotate "+$((x - 4))+$((y - 9))" "$((i + 1))")
done
convert "${work}/editor.png" -crop 960x480+0+0 +repage "${draw[@]}" -strip -define png:exclude-chunks=date,time "${out}"
echo "wrote ${out}"
