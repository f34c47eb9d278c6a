#!/usr/bin/env bash
# Takes the pictures in docs/: the main window armed and ringing, and the settings
# dialog, under a private X server (with openbox for the window frames when it is
# installed), in a private device root, in Japanese.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
exe=${1:-$top/build/lunabell}
out=$top/docs
work=$(mktemp -d)
pids=()
cleanup() {
  [ "$BASHPID" = "$$" ] || return 0
  kill "${pids[@]}" 2>/dev/null
  # The pictures arm the alarm: no launch of theirs may stay queued.
  for n in $(atq | cut -f1); do at -c "$n" 2>/dev/null | grep -q "$work/root" && atrm "$n"; done
  rm -rf "$work"
}
trap cleanup EXIT

export LUNABELL_ROOT=$work/root XDG_RUNTIME_DIR=$work/run XDG_CACHE_HOME=$work/cache
# The clock's own formats, Japanese, whatever locale the caller has.
run() { LC_ALL=C.UTF-8 "$exe" "$@"; }
mkdir -m 700 "$XDG_RUNTIME_DIR"
exec 3<> "$work/displayfd"
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -dpi 96 >/dev/null 2>&1 & pids+=($!)
for _ in $(seq 50); do [ -s "$work/displayfd" ] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$work/displayfd")
if command -v openbox >/dev/null; then openbox >/dev/null 2>&1 & pids+=($!); sleep 1; fi

find_win() { # window name: waits for it, prints its id
  local id=""
  for _ in $(seq 100); do
    id=$(xdotool search --name "^$1\$" 2>/dev/null | tail -n1) || true
    [ -n "$id" ] && break
    sleep 0.1
  done
  echo "$id"
}
shot() { # window id, file
  sleep 0.8
  import -window "$1" -frame "$out/$2"
}
keys() { xdotool windowfocus --sync "$1" key --delay 80 "${@:2}"; }

run & main=$!
win=$(find_win 'Tavi目覚まし時計')
keys "$win" alt+s
dlg=$(find_win '設定')
keys "$dlg" Tab; xdotool type --delay 80 6; keys "$dlg" Tab; xdotool type --delay 80 30
shot "$dlg" settings.png
keys "$dlg" Return
shot "$win" main-armed.png
run AppRunAtTime
shot "$win" main-ringing.png
keys "$win" space   # clears the alarm and its at job
sleep 0.5
keys "$win" Return
wait $main
