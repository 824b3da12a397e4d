# Shell functions for running the real program in a private X server, as a user would see it,
# and for acting on its windows with X events. Source it from a bash script:
#
#   . scripts/lib/xsession.sh
#   x_start                      # Xvfb on a free display; DISPLAY exported
#   app_start BIN [ARGS...]      # the program on the virtual devices, in the folders of $SANDBOX
#   win=$(x_wait_window '^VelmorMini$')
#   x_shot "$win" out.png
#   app_stop; x_stop
#
# Needs Xvfb, xdotool, xwd and ffmpeg (scripts/setup installs them).

X_PID=
APP_PID=
APP_STATUS=

x_start() {
  local fifo
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  X_PID=$!
  local display
  read -r display <"$fifo"
  rm -f "$fifo"
  export DISPLAY=":$display"
  unset WAYLAND_DISPLAY
}

x_stop() {
  [ -n "$X_PID" ] && kill "$X_PID" 2>/dev/null && wait "$X_PID" 2>/dev/null
  X_PID=
}

# The program's folders (public, temporary, desktop) inside $SANDBOX, and the virtual devices:
# what it plays goes to $SANDBOX/played.wav, what it records comes from a tone or $VELMOR_AUDIO_IN.
app_env() {
  mkdir -p "$SANDBOX/Public" "$SANDBOX/Temp" "$SANDBOX/Desktop"
  chmod 700 "$SANDBOX/Temp"
  export VELMOR_PUBLIC_DIR="$SANDBOX/Public"
  export VELMOR_TEMP_DIR="$SANDBOX/Temp"
  export XDG_DESKTOP_DIR="$SANDBOX/Desktop"
  export VELMOR_AUDIO=virtual
  export VELMOR_AUDIO_OUT=${VELMOR_AUDIO_OUT:-$SANDBOX/played.wav}
  export VELMOR_MIDI_OUT=${VELMOR_MIDI_OUT:-$SANDBOX/midi.wav}
  export QT_QPA_PLATFORM=xcb
}

app_start() {
  app_env
  "$@" >"$SANDBOX/program.log" 2>&1 &
  APP_PID=$!
}

app_running() { [ -n "$APP_PID" ] && kill -0 "$APP_PID" 2>/dev/null; }

# Waits for the program to end by itself, at most $1 seconds; 1 when it still runs. Its exit
# status is then in APP_STATUS.
app_wait_end() {
  local limit=$(($(date +%s) + ${1:-10}))
  while app_running; do
    [ "$(date +%s)" -ge "$limit" ] && return 1
    sleep 0.1
  done
  APP_STATUS=0
  wait "$APP_PID" 2>/dev/null || APP_STATUS=$?
  APP_PID=
}

app_stop() {
  if app_running; then
    kill "$APP_PID" 2>/dev/null
    wait "$APP_PID" 2>/dev/null || true
  fi
  APP_PID=
}

# The id of the first visible window whose name matches $1 (extended regex), waiting at most
# $2 seconds (default 10); nothing and status 1 when none shows.
x_wait_window() {
  local limit=$(($(date +%s) + ${2:-10})) id
  while :; do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    [ "$(date +%s)" -ge "$limit" ] && return 1
    sleep 0.05
  done
}

# Waits until no visible window's name matches $1, at most $2 seconds.
x_wait_gone() {
  local limit=$(($(date +%s) + ${2:-10}))
  while xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; do
    [ "$(date +%s)" -ge "$limit" ] && return 1
    sleep 0.05
  done
}

# A picture of one window (no frame: the X server has no window manager) as PNG.
x_shot() {
  local tmp
  tmp=$(mktemp --suffix=.xwd)
  xwd -silent -id "$1" -out "$tmp"
  ffmpeg -nostdin -loglevel error -y -i "$tmp" -frames:v 1 "$2"
  rm -f "$tmp"
}

# A click at window-relative x y of window $1.
x_click() {
  xdotool mousemove --window "$1" "$2" "$3" click 1
}

x_double_click() {
  xdotool mousemove --window "$1" "$2" "$3" click --repeat 2 --delay 80 1
}

# A drag with the left button from x1 y1 to x2 y2 of window $1.
x_drag() {
  xdotool mousemove --window "$1" "$2" "$3" mousedown 1 sleep 0.1 \
    mousemove --window "$1" "$4" "$5" sleep 0.1 mouseup 1
}

# The keyboard to window $1 (without a window manager nothing else gives it).
x_focus() { xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"; }

# Keys to the window that has the focus (xdotool key names: Return, ctrl+p, Down, ...).
x_key() { xdotool key --delay 40 "$@"; }
x_type() { xdotool type --delay 20 "$1"; }
