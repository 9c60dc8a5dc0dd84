# Shell helpers for driving the real librarian on a virtual X display. Sourced by the
# end-to-end test and by scripts/package; needs Xvfb, xdotool and ImageMagick.
#
#   x11_start <work dir>          a fresh Xvfb on a free display number; exports DISPLAY
#   x11_isolate_user <work dir>   a home, settings, data and cache of the run's own
#   x11_stop                      ends the program (if started with x11_launch) and Xvfb
#   x11_launch <log> <program>... starts the program in the background, its output in the log
#   x11_wait_log <regex> [s]      waits for a line of the program's output that matches
#   x11_wait_window <name> [s]    prints the id of the visible window of that title
#   x11_wait_gone <name> [s]      waits until no visible window has that title
#   x11_shot <window> <png>       saves the window and fails when the picture is blank
#   x11_shot_until <window> <png> <s> <command>...
#                                 saves the window until the command holds for the picture
#
# Every wait ends as soon as what it waits for has happened; its limit in seconds only
# ends a run that hangs, so it is generous.

x11_fail() {
  echo "e2e: $*" >&2
  exit 1
}

x11_start() {
  local work=$1
  mkdir -p "$work"
  # Xvfb picks a free display number itself and writes it once it takes connections,
  # so parallel runs never race for one.
  : >"$work/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  X11_XVFB_PID=$!
  local _
  for _ in $(seq 600); do
    [ -s "$work/display" ] && break
    kill -0 "$X11_XVFB_PID" 2>/dev/null || x11_fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    sleep 0.1
  done
  [ -s "$work/display" ] || x11_fail "Xvfb gave no display number"
  export DISPLAY=":$(tr -d '\n' <"$work/display")"
  # A time limit's TERM still ends the display and the program.
  trap x11_stop EXIT
  trap 'exit 1' TERM INT
}

x11_isolate_user() {
  local work=$1
  export HOME=$work/home
  export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
  export XDG_RUNTIME_DIR=$work/runtime
  rm -rf "$HOME" "$XDG_RUNTIME_DIR"
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  unset WAYLAND_DISPLAY QT_QPA_PLATFORM
}

x11_stop() {
  if [ -n "${X11_PROGRAM_PID:-}" ]; then
    kill "$X11_PROGRAM_PID" 2>/dev/null || true
    wait "$X11_PROGRAM_PID" 2>/dev/null || true
  fi
  if [ -n "${X11_XVFB_PID:-}" ]; then
    kill "$X11_XVFB_PID" 2>/dev/null || true
    wait "$X11_XVFB_PID" 2>/dev/null || true
  fi
  X11_PROGRAM_PID= X11_XVFB_PID=
}

x11_launch() {
  X11_PROGRAM_LOG=$1
  shift
  "$@" >"$X11_PROGRAM_LOG" 2>&1 &
  X11_PROGRAM_PID=$!
}

x11_program_running() {
  kill -0 "$X11_PROGRAM_PID" 2>/dev/null
}

x11_wait_log() {
  local pattern=$1 seconds=${2:-60} _
  for _ in $(seq $((seconds * 20))); do
    grep -q -E -e "$pattern" "$X11_PROGRAM_LOG" && return 0
    x11_program_running || x11_fail "the program stopped before a line like \"$pattern\""
    sleep 0.05
  done
  x11_fail "no line like \"$pattern\" from the program within $seconds s"
}

x11_wait_window() {
  local name=$1 seconds=${2:-60} window _
  for _ in $(seq $((seconds * 10))); do
    x11_program_running || x11_fail "the program stopped while waiting for \"$name\""
    window=$(xdotool search --onlyvisible --name "^$name\$" 2>/dev/null | head -n 1 || true)
    if [ -n "$window" ]; then
      echo "$window"
      return 0
    fi
    sleep 0.1
  done
  x11_fail "no window \"$name\" within $seconds s"
}

x11_wait_gone() {
  local name=$1 seconds=${2:-60} _
  for _ in $(seq $((seconds * 10))); do
    xdotool search --onlyvisible --name "^$name\$" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  x11_fail "window \"$name\" still open after $seconds s"
}

# What the screen shows where the window is, overlapping windows included: the About
# window is translucent, and a grab of its own pixels would lose what lies beneath.
# A picture of one colour (nothing drawn yet, or all drawn black) has a standard deviation
# of 0; the librarian's artwork is far above the bound. A window that was just mapped
# gets a few moments for its first paint.
x11_shot() {
  local window=$1 png=$2 deviation WIDTH HEIGHT X Y _
  mkdir -p "$(dirname "$png")"
  for _ in $(seq 10); do
    eval "$(xdotool getwindowgeometry --shell "$window")"
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$png" || x11_fail "no screenshot of window $window"
    deviation=$(convert "$png" -colorspace Gray -format '%[fx:standard_deviation]' info:)
    if awk -v d="$deviation" 'BEGIN { exit !(d > 0.02) }'; then
      echo "e2e: $(basename "$png"): deviation $deviation"
      return 0
    fi
    sleep 0.3
  done
  x11_fail "$(basename "$png") is blank (deviation $deviation)"
}

# The picture that shows what an action did: the window is shot until the command, given
# the picture, holds. The last picture stays; false when the command never held within
# the seconds.
x11_shot_until() {
  local window=$1 png=$2 seconds=$3 shot deadline
  shift 3
  deadline=$((SECONDS + seconds))
  for (( ; ; )); do
    shot=$(x11_shot "$window" "$png") || exit 1
    if "$@" "$png"; then
      echo "$shot"
      return 0
    fi
    [ "$SECONDS" -lt "$deadline" ] || break
    x11_program_running || x11_fail "the program stopped before $(basename "$png")"
    sleep 0.1
  done
  echo "$shot"
  return 1
}

# Clicks at a point given in the window's own coordinates.
x11_click() {
  local window=$1 x=$2 y=$3
  xdotool mousemove --window "$window" "$x" "$y" click 1
}

# Types keys into the window: a key goes down and comes up, as on a desk.
x11_keys() {
  local window=$1
  shift
  xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
  xdotool key --delay 150 "$@"
}
