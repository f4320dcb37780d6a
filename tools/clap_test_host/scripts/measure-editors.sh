#!/usr/bin/env bash
# What open editors cost: runs the test host's measure mode over a table of cases (how many
# instances, how many open editors, which audio) on a private Xvfb, each case `--repeat` times
# in a fresh host process, and prints every run's figures and a summary per case (median and
# range of the runs). CPU is utime + stime over the measured time in percent of one core (the
# machine may be shared: CPU time, not wall time, is the figure); memory is RSS and PSS at the
# end of it.
#
#     tools/clap_test_host/scripts/measure-editors.sh [--build build/default] [--repeat 3]
#         [--settle 10] [--seconds 10] [--case "instances editors signal [unmap]"]...
#
# Without --case it measures: 1 and 4 editors with no audio, with audio in silence and with a
# 0 dBFS sine; 4 instances with that sine and no editor (the audio thread's overruns without
# editors); 1 and 4 editors with the sine and the host's windows unmapped.
set -euo pipefail

root="$(cd "$(dirname "$0")/../../.." && pwd)"
build="${root}/build/default"
repeat=3
settle=10
seconds=10
cases=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$(cd "$2" && pwd)"; shift 2 ;;
    --repeat) repeat="$2"; shift 2 ;;
    --settle) settle="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --case) cases+=("$2"); shift 2 ;;
    *) echo "measure-editors: unknown option $1" >&2; exit 2 ;;
  esac
done
if [ ${#cases[@]} -eq 0 ]; then
  level="sine:1000:0"
  cases=("1 1 none" "1 1 silence" "1 1 ${level}" "4 4 none" "4 4 silence" "4 4 ${level}" "4 0 ${level}"
         "1 1 ${level} unmap" "4 4 ${level} unmap")
fi
host="${build}/tools/clap_test_host/clap_test_host"
bundle="${build}/bundle/Kestrane.clap"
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

# A home of its own: the diagnostics question answered, the controls panel open.
home="${work}/home"
mkdir -p "${home}/.config/Marrowick/Kestrane" "${work}/tmp"
echo '{"schema_version": 5, "language": "en", "controls_visibility": "open", "diagnostics": {"crash_reporting_consent": false}}' \
  > "${home}/.config/Marrowick/Kestrane/settings.json"

echo "measure-editors: ${repeat} run(s) per case, ${settle} s settle, ${seconds} s measured, display ${display}, $(nproc) cores"
summary="${work}/summary"
: > "${summary}"
for case in "${cases[@]}"; do
  read -r instances editors signal unmap <<< "${case}"
  args=(measure "${bundle}" --instances "${instances}" --editors "${editors}" --settle "${settle}" --seconds "${seconds}")
  [ "${signal}" = "none" ] || args+=(--signal "${signal}")
  [ "${unmap:-}" = "unmap" ] && args+=(--unmap)
  for run in $(seq "${repeat}"); do
    rm -rf "${work}/cache" "${work}/logs"
    out="${work}/run.txt"
    (cd "${build}" && env DISPLAY="${display}" HOME="${home}" TMPDIR="${work}/tmp" XDG_CONFIG_HOME="${home}/.config" \
        XDG_CACHE_HOME="${work}/cache" TESK_LOG_DIR="${work}/logs" "${host}" "${args[@]}") > "${out}" 2> "${work}/run.err" || {
      echo "measure-editors: case '${case}' run ${run} failed:" >&2; cat "${work}/run.err" >&2; exit 1; }
    echo "== case '${case}' run ${run}"
    grep '^measure:' "${out}"
    field() { grep "^measure: $1 " "${out}" | head -n1 | sed -n "s/.* $2=\([^ ]*\).*/\1/p"; }
    echo "${case}|$(field all cpu)|$(field host cpu)|$(field editor_processes cpu)|$(field editor_processes rss_mb)|$(field editor_processes pss_mb)|$(field audio overruns)|$(field drawn window)|$(sed -n 's/.*load_before="\([^"]*\)".*/\1/p' "${out}")" >> "${summary}"
  done
done

echo
echo "== summary: median [min..max] of ${repeat} run(s); CPU in % of one core"
printf '%-34s %-22s %-20s %-22s %-24s %-24s %-10s %s\n' "case (instances editors signal)" "all cpu" "host cpu" \
  "editor procs cpu" "editor procs rss MB" "editor procs pss MB" "overruns" "load (1 min)"
awk -F'|' '
  function stats(list,   n, a, i, j, t) {
    n = split(list, a, " ");
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] + 0 < a[i] + 0) { t = a[i]; a[i] = a[j]; a[j] = t }
    return sprintf("%s [%s..%s]", a[int((n + 1) / 2)], a[1], a[n]);
  }
  { order[$1] = order[$1] ? order[$1] : ++count; key[order[$1]] = $1;
    for (f = 2; f <= 7; f++) v[$1, f] = v[$1, f] " " ($f == "" ? "-" : $f);
    split($9, l, " "); load[$1] = load[$1] " " l[1] }
  END { for (k = 1; k <= count; k++) { c = key[k];
    printf "%-34s %-22s %-20s %-22s %-24s %-24s %-10s %s\n", c, stats(v[c, 2]), stats(v[c, 3]), stats(v[c, 4]),
      stats(v[c, 5]), stats(v[c, 6]), stats(v[c, 7]), load[c] } }' "${summary}"
