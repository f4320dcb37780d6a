#!/usr/bin/env bash
# What open editors cost: runs the test host's measure mode over a table of cases (how many
# instances, how many open editors, which audio, which frame rate) on a private Xvfb, each case
# `--repeat` times in a fresh host process, and prints every run's figures and a summary per
# case (median and range of the runs). CPU is utime + stime over the measured time in percent
# of one core (the machine may be shared: CPU time, not wall time, is the figure): the editors'
# processes (helper and web processes), the host process without its audio thread (what the
# editors' host side and the plug-in's other threads cost it) and the X server. Wake-ups are
# the passes of the host's loop that called the plug-in, per second, and the host main
# thread's returns to the CPU (context switches) per second; the host's loop sleeps until
# something is due. Damage is per editor window: X drawings per second and the part of the
# window each one repainted. Memory is RSS and PSS at the end.
#
#     tools/clap_test_host/scripts/measure-editors.sh [--build build/default] [--bundle <Kestrane.clap>]
#         [--repeat 3] [--settle 10] [--seconds 10] [--case "instances editors signal [30|60] [unmap]"]...
#
# `--bundle` measures another build's plug-in (with the helper beside it) in this build's test
# host, for instance an older commit's bundle built in a worktree of its own.
#
# Without --case it measures, at 30 and at 60 frames per second: 1 and 4 editors with no audio
# (at rest), with audio in silence, with a 0 dBFS sine and with a music-like signal (beat: noise
# bursts of changing loudness over a low tone); and 1 and 4 instances with the sine and no
# editor (what the host process spends without editors).
set -euo pipefail

root="$(cd "$(dirname "$0")/../../.." && pwd)"
build="${root}/build/default"
bundle=""
repeat=3
settle=10
seconds=10
cases=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$(cd "$2" && pwd)"; shift 2 ;;
    --bundle) bundle="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"; shift 2 ;;
    --repeat) repeat="$2"; shift 2 ;;
    --settle) settle="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --case) cases+=("$2"); shift 2 ;;
    *) echo "measure-editors: unknown option $1" >&2; exit 2 ;;
  esac
done
if [ ${#cases[@]} -eq 0 ]; then
  for fps in 30 60; do
    for n in 1 4; do
      for signal in none silence sine:1000:0 beat:0; do cases+=("${n} ${n} ${signal} ${fps}"); done
    done
  done
  cases+=("1 0 sine:1000:0" "4 0 sine:1000:0")
fi
host="${build}/tools/clap_test_host/clap_test_host"
[ -n "${bundle}" ] || bundle="${build}/bundle/Kestrane.clap"
for file in "${host}" "${bundle}"; do
  [ -e "${file}" ] || { echo "measure-editors: ${file} is missing (build first)" >&2; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/measure-editors.XXXXXX")"
xvfb_pid=""
cleanup() {
  if [ -n "${xvfb_pid}" ]; then kill "${xvfb_pid}" 2>/dev/null || true; wait "${xvfb_pid}" 2>/dev/null || true; fi
  rm -rf "${work}"
}
trap cleanup EXIT

# A private X server on a free display, with room for four editors side by side.
exec 7> "${work}/display"
Xvfb -displayfd 7 -screen 0 2400x1400x24 -nolisten tcp > "${work}/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "${work}/display" ] && break; sleep 0.1; done
display=":$(head -n1 "${work}/display")"
[ "${display}" != ":" ] || { echo "measure-editors: Xvfb did not start" >&2; exit 1; }

# A home of its own: the diagnostics question answered, the controls panel open, the case's
# frame rate.
home="${work}/home"
mkdir -p "${home}/.config/Marrowick/Kestrane" "${work}/tmp"
settings() {
  echo "{\"schema_version\": 5, \"language\": \"en\", \"controls_visibility\": \"open\", \"frame_rate\": $1, \"diagnostics\": {\"crash_reporting_consent\": false}}" \
    > "${home}/.config/Marrowick/Kestrane/settings.json"
}

echo "measure-editors: ${bundle}"
echo "measure-editors: ${repeat} run(s) per case, ${settle} s settle, ${seconds} s measured, display ${display}, $(nproc) cores"
summary="${work}/summary"
: > "${summary}"
for case in "${cases[@]}"; do
  read -r instances editors signal rest <<< "${case}"
  fps=30
  unmap=""
  for word in ${rest}; do
    case "${word}" in
      30|60) fps="${word}" ;;
      unmap) unmap=unmap ;;
      *) echo "measure-editors: unknown word '${word}' in case '${case}'" >&2; exit 2 ;;
    esac
  done
  settings "${fps}"
  args=(measure "${bundle}" --instances "${instances}" --editors "${editors}" --settle "${settle}" --seconds "${seconds}")
  [ "${signal}" = "none" ] || args+=(--signal "${signal}")
  [ -n "${unmap}" ] && args+=(--unmap)
  for run in $(seq "${repeat}"); do
    rm -rf "${work}/cache" "${work}/logs"
    out="${work}/run.txt"
    (cd "${build}" && env DISPLAY="${display}" HOME="${home}" TMPDIR="${work}/tmp" XDG_CONFIG_HOME="${home}/.config" \
        XDG_CACHE_HOME="${work}/cache" TESK_LOG_DIR="${work}/logs" "${host}" "${args[@]}") > "${out}" 2> "${work}/run.err" || {
      echo "measure-editors: case '${case}' run ${run} failed:" >&2; cat "${work}/run.err" >&2; exit 1; }
    echo "== case '${case}' run ${run}"
    grep '^measure:' "${out}"
    field() { grep "^measure: $1 " "${out}" | head -n1 | sed -n "s/.* $2=\([^ ]*\).*/\1/p"; }
    printf '%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s\n' "${case}" "$(field editor_processes cpu)" \
      "$(field host besides_audio_cpu)" "$(field host cpu)" "$(field x_server cpu)" "$(field host_loop wakeups_per_s)" \
      "$(field host_loop main_thread_switches_per_s)" "$(field damage per_s)" "$(field damage area_percent)" \
      "$(field editor_processes pss_mb)" "$(field editor_processes rss_mb)" "$(field audio overruns)" \
      "$(sed -n 's/.*load_before="\([^"]*\)".*/\1/p' "${out}")" >> "${summary}"
  done
done

echo
echo "== summary: median [min..max] of ${repeat} run(s); CPU in % of one core; per editor window: damage/s, area %"
awk -F'|' '
  function stats(list,   n, a, i, j, t) {
    n = split(list, a, " ");
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] + 0 < a[i] + 0) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n == 1 ? a[1] : sprintf("%s [%s..%s]", a[int((n + 1) / 2)], a[1], a[n]);
  }
  BEGIN { split("case (inst ed signal fps)|editor procs cpu|host w/o audio cpu|host cpu|X server cpu|wake-ups/s|main switches/s|damage/s|area %|editor pss MB|editor rss MB|overruns|load (1 min)", h, "|");
          printf "%-28s", h[1]; for (f = 2; f <= 12; f++) printf " | %-20s", h[f]; printf " | %s\n", h[13] }
  { order[$1] = order[$1] ? order[$1] : ++count; key[order[$1]] = $1;
    for (f = 2; f <= 12; f++) v[$1, f] = v[$1, f] " " ($f == "" ? "-" : $f);
    split($13, l, " "); load[$1] = load[$1] " " l[1] }
  END { for (k = 1; k <= count; k++) { c = key[k];
    printf "%-28s", c; for (f = 2; f <= 12; f++) printf " | %-20s", stats(v[c, f]); printf " |%s\n", load[c] } }' "${summary}"
