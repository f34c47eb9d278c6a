#!/usr/bin/env bash
# Whole-program benchmark of lunabell against a bare Qt 6 dialog (bench_bare_dialog), both
# measured in the same run under a private X server (Xvfb), with a private device root,
# runtime folder, cache folder and PulseAudio daemon (null sink), so that nothing of the
# user's is touched.
#
#   bench/program/run.sh [BUILD_DIR]          (default: build/)
#
# Figures, each as a ratio against the bare dialog measured in the same run, interleaved:
#   start   time from the start of the process to the X MapNotify of its main window
#           (median), with the user's cache as a start finds it after the first one, and
#           with an empty one
#   memory  VmRSS (and PSS) once the window is mapped and has settled, idle (median)
#   idle    CPU of all threads (schedstat) with the clock ticking, side by side with the
#           bare dialog, whose label shows the time twice a second; median of the rounds
#   sound libraries  the bare dialog linked with libpulse and libsndfile as lunabell is:
#           what loading them on first use would take off the start and the memory
#   hand-off  a second "lunabell AppRunAtTime" start, from its start to its exit after the
#           running (armed) instance has rung, beyond a bare process start
#
# Tools: Xvfb, xev, xdotool, pulseaudio/pactl, sqlite3, at/atq/atrm, /proc. hyperfine is used as
# a cross-check of the hand-off figures when it is installed (Debian: apt-get install
# hyperfine); without it the script's own timing loop alone is used.
#
# Environment: LB_BENCH_RUNS (starts per program, default 20), LB_BENCH_COLD (starts with an
# empty cache, default 5), LB_BENCH_IDLE (seconds per idle round, default 60),
# LB_BENCH_ROUNDS (idle rounds, default 3), LB_BENCH_SETTLE (seconds after mapping before
# memory is read, default 2), LB_BENCH_KEEP=1 keeps the work folder, LB_BENCH_OUT=FILE also
# writes the summary there.
set -euo pipefail

SRC=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=$(cd "${1:-$SRC/build}" && pwd)
LUNABELL=$BUILD/lunabell
BARE=$BUILD/bench/program/bench_bare_dialog
BARE_SND=$BUILD/bench/program/bench_bare_dialog_soundlibs
RUNS=${LB_BENCH_RUNS:-20}
COLD=${LB_BENCH_COLD:-5}
IDLE=${LB_BENCH_IDLE:-60}
ROUNDS=${LB_BENCH_ROUNDS:-3}
SETTLE=${LB_BENCH_SETTLE:-2}
TITLE_LB='Tavi目覚まし時計'
TITLE_BARE='bare-dialog'
REG_KEY='HKEY_CURRENT_USER\Software\Quorvane\Lunabell\Setting'

die() { echo "run.sh: $*" >&2; exit 1; }
for tool in Xvfb xev stdbuf xdotool pulseaudio pactl dbus-daemon sqlite3 atq atrm; do
  command -v "$tool" >/dev/null || die "$tool is missing"
done
# The benchmarks' binaries are built only with LUNABELL_BENCH on: this turns it on.
cmake -DLUNABELL_BENCH=ON "$BUILD" >/dev/null &&
  cmake --build "$BUILD" --target lunabell bench_bare_dialog bench_bare_dialog_soundlibs >/dev/null ||
  die "could not build lunabell and the bare dialogs in $BUILD"
for prog in "$LUNABELL" "$BARE" "$BARE_SND"; do
  [ -x "$prog" ] || die "$prog not built (cmake -DLUNABELL_BENCH=ON $BUILD && cmake --build $BUILD --target lunabell bench_bare_dialog bench_bare_dialog_soundlibs)"
done

WORK=$(mktemp -d /tmp/lunabell-bench-XXXXXX)
STARTED=()          # pids of everything this script started, ended on exit
XVFB_PID=
PULSE_PID=
DBUS_PID=
XEV_PID=
READER_PID=

cleanup() {
  set +e
  local pid
  for pid in "${STARTED[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${STARTED[@]}"; do wait "$pid" 2>/dev/null; done
  clean_jobs
  [ -n "$XEV_PID" ] && kill "$XEV_PID" 2>/dev/null && wait "$XEV_PID" 2>/dev/null
  [ -n "$READER_PID" ] && kill "$READER_PID" 2>/dev/null && wait "$READER_PID" 2>/dev/null
  [ -n "$PULSE_PID" ] && kill "$PULSE_PID" 2>/dev/null && wait "$PULSE_PID" 2>/dev/null
  [ -n "$DBUS_PID" ] && kill "$DBUS_PID" 2>/dev/null && wait "$DBUS_PID" 2>/dev/null
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null
  if [ "${LB_BENCH_KEEP:-0}" = 1 ]; then echo "work folder kept: $WORK" >&2; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The at jobs that the timed starts register carry the device root in their environment;
# only those of this run's roots are removed.
clean_jobs() {
  local id
  for id in $(atq 2>/dev/null | awk '{print $1}'); do
    if at -c "$id" 2>/dev/null | grep -qF "$WORK/"; then atrm "$id" 2>/dev/null; fi
  done
}

now_us() { local t=$EPOCHREALTIME; echo "${t/./}"; }

median() { sort -g | awk '{v[NR]=$1} END {if (NR==0) {print "nan"; exit} if (NR%2) print v[(NR+1)/2]; else print (v[NR/2]+v[NR/2+1])/2}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b==0) print "n/a"; else printf "%.2f", a/b}'; }

# --- private services ---------------------------------------------------------------------

export XDG_RUNTIME_DIR=$WORK/run
export XDG_CACHE_HOME=$WORK/cache
mkdir -p "$XDG_RUNTIME_DIR" "$WORK/home" "$XDG_CACHE_HOME"
chmod 700 "$XDG_RUNTIME_DIR"

# -displayfd lets the server take the first free display number itself.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.05; done
[ -s "$WORK/display" ] || die "Xvfb did not start: $(cat "$WORK/xvfb.log")"
export DISPLAY=:$(tr -d '\n' <"$WORK/display")

HOME=$WORK/home pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
  -L module-null-sink \
  -L "module-native-protocol-unix socket=$WORK/pulse.sock auth-anonymous=1" \
  >"$WORK/pulse.log" 2>&1 &
PULSE_PID=$!
export PULSE_SERVER=unix:$WORK/pulse.sock
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
pactl info >/dev/null 2>&1 || die "private PulseAudio did not start: $(tail -5 "$WORK/pulse.log")"

# A session bus, as a desktop session has: without one, every Qt start forks to launch one
# (dbus-launch --autolaunch), which costs both programs an unsteady 10-60 ms.
dbus-daemon --session --nofork --address="unix:path=$WORK/bus" --print-address=3 \
  3>"$WORK/bus.address" >"$WORK/dbus.log" 2>&1 &
DBUS_PID=$!
for _ in $(seq 100); do [ -s "$WORK/bus.address" ] && break; sleep 0.05; done
[ -s "$WORK/bus.address" ] || die "private session bus did not start: $(tail -3 "$WORK/dbus.log")"
export DBUS_SESSION_BUS_ADDRESS=unix:path=$WORK/bus

unset QT_QPA_PLATFORM LB_BENCH_QUIT
export LC_ALL=${LC_ALL:-C.UTF-8}

# --- helpers ------------------------------------------------------------------------------

wait_mapped() { # title, timeout in seconds[, pid]: prints the id of a viewable window of that
  local deadline=$(( $(now_us) + $2 * 1000000 )) id  # title; fails on timeout or when pid ended
  while [ "$(now_us)" -lt "$deadline" ]; do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1) || true
    [ -n "$id" ] && { echo "$id"; return 0; }
    [ -z "${3:-}" ] || kill -0 "$3" 2>/dev/null || return 1
    sleep 0.02
  done
  return 1
}

# An X client takes tens of milliseconds just to start here, too coarse to poll for a
# window that maps some 60 ms after its program started. So xev watches the root window's
# children for the whole run and a reader stamps each MapNotify as it arrives; the poll
# above only finds out which window is the one, and its stamp gives the time.
start_map_watch() {
  mkfifo "$WORK/xev.fifo"
  stdbuf -oL xev -root -event substructure >"$WORK/xev.fifo" 2>/dev/null &
  XEV_PID=$!
  (
    pending=
    while IFS= read -r line; do
      case $line in
        MapNotify*) t=$EPOCHREALTIME; pending=1 ;;
        *" window 0x"*)
          if [ -n "$pending" ]; then
            id=${line#* window }; id=${id%%,*}
            echo "${t/./} $((id))"
            pending=
          fi ;;
      esac
    done
  ) <"$WORK/xev.fifo" >"$WORK/maps.txt" &
  READER_PID=$!
  # xev is listening once the first window it sees mapped is stamped.
  xdotool search --sync --onlyvisible --name '^never-mapped$' >/dev/null 2>&1 & local probe=$!
  sleep 0.3; kill "$probe" 2>/dev/null; wait "$probe" 2>/dev/null || true
}

mapped_at() { # window id, not before (us): the stamp of that window's map, or nothing
  awk -v id="$1" -v t0="$2" '$2 == id && $1 >= t0 {t = $1} END {if (t) print t}' "$WORK/maps.txt"
}

stop_pid() { # ends a program this script started and waits for it
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
  local i
  for i in "${!STARTED[@]}"; do [ "${STARTED[$i]}" = "$1" ] && unset 'STARTED[i]'; done
  STARTED=("${STARTED[@]}")
}

cpu_ticks() { # utime + stime of the whole process, in clock ticks
  local stat; stat=$(<"/proc/$1/stat")
  stat=${stat##*) }
  # shellcheck disable=SC2086
  set -- $stat
  echo $(( ${12} + ${13} ))
}

run_ns() { # time on a CPU of all the process's threads, in ns
  cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{s+=$1} END {print s+0}'
}

ctx_switches() {
  cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^(non)?voluntary_ctxt_switches/ {s+=$2} END {print s+0}'
}

rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
pss_kb() { awk '/^Pss:/ {print $2}' "/proc/$1/smaps_rollup" 2>/dev/null || echo nan; }

# Starts a dialog program, times it to its mapped window, reads its memory after it
# settled, ends it. Appends "ms rss pss" to the file $4.
measure_start() { # label, program, title, results file, device root[, cache folder]
  local t0 t1 pid id
  t0=$(now_us)
  XDG_CACHE_HOME=${6:-$XDG_CACHE_HOME} LUNABELL_ROOT=$5 "$2" >>"$WORK/$1.log" 2>&1 &
  pid=$!
  STARTED+=("$pid")
  if ! id=$(wait_mapped "$3" 30 "$pid"); then
    stop_pid "$pid"
    die "$1: no window titled $3 within 30 s (log: $(tail -3 "$WORK/$1.log"))"
  fi
  t1=$(mapped_at "$id" "$t0")
  [ -n "$t1" ] || die "$1: window $id mapped but xev saw no MapNotify for it"
  sleep "$SETTLE"
  echo "$(( (t1 - t0) / 1000 )).$(( (t1 - t0) % 1000 / 100 )) $(rss_kb "$pid") $(pss_kb "$pid")" >>"$4"
  cp "/proc/$pid/maps" "$WORK/$1.maps" 2>/dev/null || true
  stop_pid "$pid"
}

time_cmd_ms() { # runs a command RUNS times, prints the median wall time in ms
  local i t0 t1 out=()
  for i in $(seq "$RUNS"); do
    t0=$(now_us)
    "$@" >/dev/null 2>&1 || true
    t1=$(now_us)
    out+=("$(( t1 - t0 ))")
  done
  printf '%s\n' "${out[@]}" | median | awk '{printf "%.2f", $1/1000}'
}

ROOT_A=$WORK/root-plain
ROOT_D=$WORK/root-armed
SUMMARY=$WORK/summary.md
start_map_watch
MACHINE="$(nproc) cores, $(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo), $(awk '/^MemTotal/ {printf "%.0f GiB", $2/1048576}' /proc/meminfo)"
{
  echo "Run of $(date -u '+%Y-%m-%d %H:%M UTC') on $MACHINE; Qt $(pkg-config --modversion Qt6Core 2>/dev/null || echo 6), Xvfb $DISPLAY, no window manager, locale ${LC_ALL:-${LANG:-C}}; $RUNS starts of each, alternating."
  echo
} >"$SUMMARY"

# --- (a) start and (b) memory -------------------------------------------------------------

# One warm-up start each; lunabell's also fills the cache (fonts, locale) that later starts
# find, as a user's second start does.
echo "start and memory: $RUNS starts of each, alternating (after one warm-up each)" >&2
: >"$WORK/bare.starts"; : >"$WORK/snd.starts"; : >"$WORK/lb.starts"; : >"$WORK/cold.starts"
measure_start bare "$BARE" "$TITLE_BARE" "$WORK/warmup" "$ROOT_A"
measure_start snd "$BARE_SND" "$TITLE_BARE" "$WORK/warmup" "$ROOT_A"
measure_start lb "$LUNABELL" "$TITLE_LB" "$WORK/warmup" "$ROOT_A"
for _ in $(seq "$RUNS"); do
  measure_start bare "$BARE" "$TITLE_BARE" "$WORK/bare.starts" "$ROOT_A"
  measure_start snd "$BARE_SND" "$TITLE_BARE" "$WORK/snd.starts" "$ROOT_A"
  measure_start lb "$LUNABELL" "$TITLE_LB" "$WORK/lb.starts" "$ROOT_A"
done
# The first start of all, or the first after the fonts or ICU changed: an empty cache.
for i in $(seq "$COLD"); do
  measure_start bare "$BARE" "$TITLE_BARE" "$WORK/bare.starts" "$ROOT_A"
  measure_start cold "$LUNABELL" "$TITLE_LB" "$WORK/cold.starts" "$ROOT_A" "$WORK/cache-cold-$i"
done
col() { awk -v c="$2" '{print $c}' "$1" | median; }
BARE_MS=$(col "$WORK/bare.starts" 1); BARE_RSS=$(col "$WORK/bare.starts" 2); BARE_PSS=$(col "$WORK/bare.starts" 3)
SND_MS=$(col "$WORK/snd.starts" 1); SND_RSS=$(col "$WORK/snd.starts" 2)
LB_MS=$(col "$WORK/lb.starts" 1); LB_RSS=$(col "$WORK/lb.starts" 2); LB_PSS=$(col "$WORK/lb.starts" 3)
COLD_MS=$(col "$WORK/cold.starts" 1)
# The spread: the middle half of the ratios of each start to the bare one just before it.
quartiles() { sort -g | awk '{v[NR]=$1} END {printf "%.2f–%.2f", v[int((NR + 3) / 4)], v[int((3 * NR + 3) / 4)]}'; }
pairs() { head -n "$RUNS" "$WORK/bare.starts" | paste - "$1" | awk '{print $4 / $1}' | quartiles; }
LB_SPREAD=$(pairs "$WORK/lb.starts"); SND_SPREAD=$(pairs "$WORK/snd.starts")

# --- (c) idle CPU -------------------------------------------------------------------------

# Both side by side, fresh processes each round; the figure is the median of the rounds.
echo "idle: $ROUNDS rounds of ${IDLE} s, both programs side by side" >&2
HZ=$(getconf CLK_TCK)
pct_ticks() { awk -v d="$1" -v hz="$HZ" -v w="$2" 'BEGIN {printf "%.3f", 100 * d / hz / (w / 1e6)}'; }
pct_ns() { awk -v d="$1" -v w="$2" 'BEGIN {printf "%.4f", 100 * d / 1e3 / w}'; }
per_s() { awk -v d="$1" -v w="$2" 'BEGIN {printf "%.1f", d / (w / 1e6)}'; }
: >"$WORK/idle.rounds"
for _ in $(seq "$ROUNDS"); do
  LUNABELL_ROOT=$ROOT_A "$BARE" >>"$WORK/bare.log" 2>&1 &
  BARE_PID=$!; STARTED+=("$BARE_PID")
  wait_mapped "$TITLE_BARE" 30 "$BARE_PID" >/dev/null || die "bare dialog did not map"
  LUNABELL_ROOT=$ROOT_A "$LUNABELL" >>"$WORK/lb.log" 2>&1 &
  LB_PID=$!; STARTED+=("$LB_PID")
  wait_mapped "$TITLE_LB" 30 "$LB_PID" >/dev/null || die "lunabell did not map"
  sleep 3
  b_t0=$(cpu_ticks "$BARE_PID"); b_n0=$(run_ns "$BARE_PID"); b_c0=$(ctx_switches "$BARE_PID")
  l_t0=$(cpu_ticks "$LB_PID"); l_n0=$(run_ns "$LB_PID"); l_c0=$(ctx_switches "$LB_PID")
  w0=$(now_us)
  sleep "$IDLE"
  w1=$(now_us)
  b_t1=$(cpu_ticks "$BARE_PID"); b_n1=$(run_ns "$BARE_PID"); b_c1=$(ctx_switches "$BARE_PID")
  l_t1=$(cpu_ticks "$LB_PID"); l_n1=$(run_ns "$LB_PID"); l_c1=$(ctx_switches "$LB_PID")
  w=$((w1 - w0))
  echo "$(pct_ns $((b_n1 - b_n0)) $w) $(pct_ns $((l_n1 - l_n0)) $w) $(pct_ticks $((b_t1 - b_t0)) $w)" \
       "$(pct_ticks $((l_t1 - l_t0)) $w) $(per_s $((b_c1 - b_c0)) $w) $(per_s $((l_c1 - l_c0)) $w)" >>"$WORK/idle.rounds"
  stop_pid "$LB_PID"
  stop_pid "$BARE_PID"
done
BARE_CPUNS=$(col "$WORK/idle.rounds" 1); LB_CPUNS=$(col "$WORK/idle.rounds" 2)
BARE_CPU=$(col "$WORK/idle.rounds" 3); LB_CPU=$(col "$WORK/idle.rounds" 4)
BARE_CTX=$(col "$WORK/idle.rounds" 5); LB_CTX=$(col "$WORK/idle.rounds" 6)
IDLE_RATIOS=$(awk '{printf "%s%.2f", (NR > 1 ? ", " : ""), $2 / $1}' "$WORK/idle.rounds")
IDLE_RATIO=$(awk '{print $2 / $1}' "$WORK/idle.rounds" | median | awk '{printf "%.2f", $1}')

# --- (d) hand-off of a ring ---------------------------------------------------------------

# A process start, for comparison: /bin/true, the bare program ending in main() before Qt
# starts, and the bare program ending once connected to the display.
echo "process starts and hand-off: $RUNS each" >&2
TRUE_MS=$(time_cmd_ms /bin/true)
EXEC_MS=$(LB_BENCH_QUIT=exec time_cmd_ms "$BARE")
APP_MS=$(LB_BENCH_QUIT=app time_cmd_ms "$BARE")
HF_NOTE=
{
  # An armed device: bAlarm set, an interval of 15 minutes, no volume effect.
  mkdir -p "$ROOT_D"
  sqlite3 "$ROOT_D/registry.db" <<SQL
CREATE TABLE IF NOT EXISTS reg_keys   (path TEXT PRIMARY KEY COLLATE NOCASE);
CREATE TABLE IF NOT EXISTS reg_values (key  TEXT NOT NULL COLLATE NOCASE,
                         name TEXT NOT NULL COLLATE NOCASE,
                         type INTEGER NOT NULL,
                         data BLOB NOT NULL,
                         PRIMARY KEY (key, name));
INSERT OR IGNORE INTO reg_keys VALUES ('HKEY_CURRENT_USER'), ('HKEY_CURRENT_USER\Software'),
  ('HKEY_CURRENT_USER\Software\Quorvane'), ('HKEY_CURRENT_USER\Software\Quorvane\Lunabell'),
  ('$REG_KEY');
INSERT OR REPLACE INTO reg_values VALUES ('$REG_KEY', 'bAlarm', 4, X'01000000'),
  ('$REG_KEY', 'nAlarmInterval', 4, X'0F000000'), ('$REG_KEY', 'nVolCtrl', 4, X'00000000');
SQL
  LUNABELL_ROOT=$ROOT_D "$LUNABELL" >>"$WORK/lb-armed.log" 2>&1 &
  FIRST_PID=$!; STARTED+=("$FIRST_PID")
  wait_mapped "$TITLE_LB" 30 "$FIRST_PID" >/dev/null || die "armed lunabell did not map"
  sleep 1
  PLAIN_MS=$(LUNABELL_ROOT=$ROOT_D time_cmd_ms "$LUNABELL")
  HAND_MS=$(LUNABELL_ROOT=$ROOT_D time_cmd_ms "$LUNABELL" AppRunAtTime)
  # Evidence that the hand-offs rang: the running instance registered its next ring.
  JOBS=0
  for id in $(atq | awk '{print $1}'); do at -c "$id" 2>/dev/null | grep -qF "$ROOT_D" && JOBS=$((JOBS + 1)); done
  SINK_INPUTS=$(pactl list short sink-inputs 2>/dev/null | wc -l)
  echo "after the hand-offs: $JOBS at job(s) of the armed root, $SINK_INPUTS playing stream(s)" >&2
  if command -v hyperfine >/dev/null; then
    LUNABELL_ROOT=$ROOT_D LB_BENCH_QUIT=exec hyperfine -N --warmup 2 --runs "$RUNS" \
      --export-markdown "$WORK/hyperfine.md" \
      "$BARE" "$LUNABELL" "$LUNABELL AppRunAtTime" >"$WORK/hyperfine.log" 2>&1 \
      && HF_NOTE=$(cat "$WORK/hyperfine.md") || HF_NOTE="hyperfine failed: $(tail -3 "$WORK/hyperfine.log")"
  fi
  [ "$JOBS" -gt 0 ] || HF_NOTE="WARNING: no at job was registered: the hand-offs did not ring. $HF_NOTE"
  stop_pid "$FIRST_PID"
  clean_jobs
}
BEYOND_MS=$(awk -v h="$HAND_MS" -v e="$EXEC_MS" 'BEGIN {printf "%.2f", h-e}')

# --- summary ------------------------------------------------------------------------------

libs() { [ -f "$WORK/$1.maps" ] && awk '$6 ~ /\.so/ {print $6}' "$WORK/$1.maps" | sort -u | wc -l || echo nan; }
fonts() { [ -f "$WORK/$1.maps" ] && awk '$6 ~ /\/fonts\// {print $6}' "$WORK/$1.maps" | sort -u | wc -l || echo nan; }
mib() { awk -v k="$1" 'BEGIN {printf "%.1f MiB", k / 1024}'; }
{
  echo "| figure | bare Qt dialog | lunabell | ratio | aim |"
  echo "|---|---|---|---|---|"
  echo "| start to mapped window, median | $BARE_MS ms | $LB_MS ms | $(ratio "$LB_MS" "$BARE_MS") (middle half of the pairs: $LB_SPREAD) | ≤ 1.15 |"
  echo "| the same, first start (empty cache), median of $COLD | $BARE_MS ms | $COLD_MS ms | $(ratio "$COLD_MS" "$BARE_MS") | |"
  echo "| resident memory (VmRSS), mapped and idle, median | $(mib "$BARE_RSS") | $(mib "$LB_RSS") | $(ratio "$LB_RSS" "$BARE_RSS") | ≤ 1.08 |"
  echo "| proportional memory (PSS), median | $(mib "$BARE_PSS") | $(mib "$LB_PSS") | $(ratio "$LB_PSS" "$BARE_PSS") | |"
  echo "| idle CPU, clock ticking (schedstat), median of $ROUNDS × ${IDLE} s | $BARE_CPUNS % | $LB_CPUNS % | $IDLE_RATIO (rounds: $IDLE_RATIOS) | ≤ 1.15 |"
  echo "| idle CPU (utime+stime, 10 ms ticks) | $BARE_CPU % | $LB_CPU % | $(ratio "$LB_CPU" "$BARE_CPU") | |"
  echo "| context switches while idle | $BARE_CTX /s | $LB_CTX /s | $(ratio "$LB_CTX" "$BARE_CTX") | |"
  echo "| shared objects mapped | $(libs bare) | $(libs lb) | | |"
  echo "| font files mapped | $(fonts bare) | $(fonts lb) | | |"
  echo
  echo "The bare dialog linked with libpulse and libsndfile (and what they load), as lunabell"
  echo "is, against the bare dialog: what loading them on first use would take off."
  echo
  echo "| figure | bare Qt dialog | bare + sound libraries | ratio |"
  echo "|---|---|---|---|"
  echo "| start to mapped window, median | $BARE_MS ms | $SND_MS ms | $(ratio "$SND_MS" "$BARE_MS") (middle half of the pairs: $SND_SPREAD) |"
  echo "| resident memory (VmRSS), median | $(mib "$BARE_RSS") | $(mib "$SND_RSS") | $(ratio "$SND_RSS" "$BARE_RSS") |"
  echo "| shared objects mapped | $(libs bare) | $(libs snd) | |"
  echo
  echo "| process start or hand-off, median of $RUNS | wall time |"
  echo "|---|---|"
  echo "| /bin/true | $TRUE_MS ms |"
  echo "| bare program, ends in main() before Qt | $EXEC_MS ms |"
  echo "| bare program, ends once QApplication is made | $APP_MS ms |"
  echo "| lunabell, plain second start (raises the first) | $PLAIN_MS ms |"
  echo "| lunabell AppRunAtTime, hand-off to the armed first instance | $HAND_MS ms |"
  echo "| hand-off beyond a process start (bare program before Qt) | $BEYOND_MS ms (aim < 50 ms) |"
  if [ -n "$HF_NOTE" ]; then echo; echo "hyperfine cross-check (LB_BENCH_QUIT=exec for the bare program):"; echo; echo "$HF_NOTE"; fi
} >>"$SUMMARY"
cat "$SUMMARY"
[ -n "${LB_BENCH_OUT:-}" ] && cp "$SUMMARY" "$LB_BENCH_OUT"
exit 0
