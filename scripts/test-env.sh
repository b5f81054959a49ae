#!/usr/bin/env bash
# Desktop environment for the desktop tests, entirely on this machine:
# Xvfb + openbox, a session D-Bus, an optional AT-SPI bus, PulseAudio with a
# virtual speaker and microphone, and an unlocked gnome-keyring.
#
#   test-env.sh start DIR   bring everything up with its state in DIR, then
#                           write DIR/env (`export VAR=...` lines to source)
#   test-env.sh stop DIR    end every process recorded in DIR/pids
#
# With ORVANE_TEST_COMPOSITOR=1, `start` also runs a compositing manager
# (xcompmgr), so that windows with an alpha channel are drawn translucent;
# without it the desktop has none, like many plain X11 sessions.
#
# With ORVANE_FAKE_BACKEND=1, `start` also runs the loopback fake back-end
# (tests/fakes/backend, seeded from ORVANE_FAKE_BACKEND_SEED or its seed.json)
# and the fake speech service it mints the users' speech keys at
# (tests/fakes/speech), and writes ORVANE_BACKEND_URL, ORVANE_FAKE_BACKEND_CONTROL,
# ORVANE_STT_REST_URL, ORVANE_STT_WS_URL, ORVANE_FAKE_SPEECH_CONTROL and
# ORVANE_FAKE_SPEECH_KEY (a personal key the fake accepts) into DIR/env.
#
# DIR/pids has one line per started process: "PID NAME STARTTIME", where
# STARTTIME is field 22 of /proc/PID/stat, so that `stop` never signals a
# process that merely reuses a recorded PID. Nothing is ever killed by name.
set -euo pipefail

readonly PROG=test-env
readonly START_TIMEOUT=${ORVANE_TEST_ENV_TIMEOUT:-30} # seconds per component
readonly SCREEN=1920x1080x24
readonly SPEAKER_SINK=orvane_speaker
readonly MIC_FEED_SINK=orvane_mic_feed
readonly MIC_SOURCE=orvane_mic
readonly MIC_DESCRIPTION="Orvane Test Microphone"

usage() {
  echo "usage: $0 start DIR | stop DIR" >&2
  exit 2
}

# ---------------------------------------------------------------- processes

# Prints the start time (clock ticks since boot) of a live, non-zombie process.
proc_starttime() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) } # drop "pid (comm) ", comm may hold spaces
  # shellcheck disable=SC2086
  set -- $stat
  case $1 in Z | X | x) return 1 ;; esac
  echo "${20}"
}

# True when PID still is the process that was recorded with STARTTIME.
is_ours() {
  local now
  now=$(proc_starttime "$1") || return 1
  [[ $now == "$2" ]]
}

# All descendants of the given PIDs, one a line.
descendants() {
  ps -e -o pid=,ppid= | awk -v roots="$*" '
    BEGIN { n = split(roots, r, " "); for (i = 1; i <= n; i++) want[r[i]] = 1 }
    { parent[$1] = $2; pids[NR] = $1 }
    END {
      changed = 1
      while (changed) {
        changed = 0
        for (i in pids) {
          p = pids[i]
          if (!(p in want) && (parent[p] in want)) { want[p] = 1; out[p] = 1; changed = 1 }
        }
      }
      for (p in out) print p
    }'
}

record() { # PID NAME
  local start
  start=$(proc_starttime "$1") || fail "$2 exited at once; see $DIR/logs/$2.log"
  echo "$1 $2 $start" >>"$DIR/pids"
}

# Ends every recorded process of DIR that is still ours, and whatever those
# processes started themselves (services activated by the D-Bus daemon, the
# accessibility bus). TERM first, KILL after a short grace period.
stop_dir() {
  local dir=$1 pid name start
  [[ -f $dir/pids ]] || return 0
  local -a roots=()
  while read -r pid name start; do
    [[ $pid =~ ^[0-9]+$ ]] || continue
    if is_ours "$pid" "$start"; then roots+=("$pid"); fi
  done <"$dir/pids"
  ((${#roots[@]})) || return 0

  local -a victims=("${roots[@]}")
  local child
  while read -r child; do victims+=("$child"); done < <(descendants "${roots[@]}")

  local -A started=()
  for pid in "${victims[@]}"; do
    started[$pid]=$(proc_starttime "$pid") || continue
    kill -TERM "$pid" 2>/dev/null || true
  done

  local i alive
  for ((i = 0; i < 50; i++)); do
    alive=0
    for pid in "${!started[@]}"; do
      if is_ours "$pid" "${started[$pid]}"; then alive=1; fi
    done
    ((alive)) || return 0
    sleep 0.1
  done
  for pid in "${!started[@]}"; do
    if is_ours "$pid" "${started[$pid]}"; then
      echo "$PROG: PID $pid ignored TERM, sending KILL" >&2
      kill -KILL "$pid" 2>/dev/null || true
    fi
  done
  for ((i = 0; i < 30; i++)); do
    alive=0
    for pid in "${!started[@]}"; do
      if is_ours "$pid" "${started[$pid]}"; then alive=1; fi
    done
    ((alive)) || return 0
    sleep 0.1
  done
  echo "$PROG: some processes of $dir would not end" >&2
  return 1
}

# ---------------------------------------------------------------- start

STARTED_OK=0

fail() {
  echo "$PROG: start failed: $*" >&2
  exit 1 # the EXIT trap shows the logs and stops what was started
}

on_start_exit() {
  local rc=$?
  ((STARTED_OK)) && return 0
  ((rc)) || rc=1
  trap - EXIT INT TERM HUP
  if [[ -d $DIR/logs ]]; then
    local log
    for log in "$DIR"/logs/*.log; do
      [[ -s $log ]] || continue
      echo "---- $log (last lines)" >&2
      tail -n 15 "$log" >&2
    done
  fi
  stop_dir "$DIR" || true
  rm -f "$DIR/env"
  exit "$rc"
}

need() {
  local cmd
  for cmd in "$@"; do
    command -v "$cmd" >/dev/null 2>&1 ||
      fail "'$cmd' is not installed; run scripts/install-deps.sh"
  done
}

# wait_until DESCRIPTION PID COMMAND...: polls COMMAND until it succeeds,
# failing if the process PID ends first or the time-out passes.
wait_until() {
  local what=$1 pid=$2 name=$3
  shift 3
  local deadline=$((SECONDS + START_TIMEOUT))
  until "$@" >/dev/null 2>&1; do
    if ! proc_starttime "$pid" >/dev/null; then
      fail "$name exited before $what; see $DIR/logs/$name.log"
    fi
    ((SECONDS < deadline)) || fail "$name: no $what after ${START_TIMEOUT}s"
    sleep 0.1
  done
}

# True once FILE holds a complete line (the writer ends it with a newline).
file_has_line() { [[ -s $1 && -z $(tail -c1 -- "$1") ]]; }

wm_is_openbox() {
  local check wid name
  check=$(xprop -root _NET_SUPPORTING_WM_CHECK) || return 1
  wid=${check##*# }
  [[ $wid == 0x* ]] || return 1
  name=$(xprop -id "$wid" _NET_WM_NAME) || return 1
  [[ $name == *'"Openbox"'* ]]
}

bus_has_owner() {
  local reply
  reply=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus \
    /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "string:$1") || return 1
  [[ $reply == *true* ]]
}

pulse_ready() {
  pactl info >/dev/null &&
    [[ $(pactl get-default-sink) == "$SPEAKER_SINK" ]] &&
    [[ $(pactl get-default-source) == "$MIC_SOURCE" ]]
}

keyring_round_trip() {
  local value got
  value="probe-$$-$RANDOM"
  printf '%s' "$value" | timeout 10 secret-tool store --label="test environment probe" \
    orvane-test-env probe >/dev/null 2>&1 || return 1
  got=$(timeout 10 secret-tool lookup orvane-test-env probe 2>/dev/null) || return 1
  timeout 10 secret-tool clear orvane-test-env probe >/dev/null 2>&1 || return 1
  [[ $got == "$value" ]]
}

# Single-quoted for any POSIX shell.
shell_quote() { printf "'%s'" "${1//\'/\'\\\'\'}"; }

cmd_start() {
  local arg=$1
  [[ -n $arg ]] || usage
  DIR=$(realpath -m -- "$arg")
  [[ ! -e $DIR/pids ]] || {
    echo "$PROG: $DIR already holds an environment; use a fresh directory" >&2
    exit 1
  }
  # The path goes into a PulseAudio script and a D-Bus address unquoted.
  [[ $DIR =~ ^[A-Za-z0-9._/+-]+$ ]] || {
    echo "$PROG: directory path may hold only letters, digits and ._/+- : $DIR" >&2
    exit 1
  }
  # Unix socket paths are limited to 107 bytes; the deepest is runtime/pulse/native.
  ((${#DIR} <= 80)) || {
    echo "$PROG: directory path too long for Unix sockets (max 80 characters): $DIR" >&2
    exit 1
  }
  mkdir -p -- "$DIR"
  : >"$DIR/pids"
  trap on_start_exit EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP

  need Xvfb xauth xprop xdpyinfo openbox dbus-daemon dbus-send pulseaudio pactl \
    gnome-keyring-daemon secret-tool ps timeout od

  umask 077
  mkdir -p "$DIR/logs" "$DIR/runtime/pulse" "$DIR/config" "$DIR/data" "$DIR/cache" \
    "$DIR/pulse-state"
  chmod 0700 "$DIR/runtime" "$DIR/runtime/pulse"

  # Everything started below, and every service D-Bus activates, sees only
  # this environment's directories and servers.
  export XDG_RUNTIME_DIR=$DIR/runtime
  export XDG_CONFIG_HOME=$DIR/config
  export XDG_DATA_HOME=$DIR/data
  export XDG_CACHE_HOME=$DIR/cache
  export XAUTHORITY=$DIR/Xauthority
  export PULSE_RUNTIME_PATH=$DIR/runtime/pulse
  export PULSE_STATE_PATH=$DIR/pulse-state
  export PULSE_SERVER=unix:$DIR/runtime/pulse/native
  export PULSE_CLIENTCONFIG=$DIR/pulse-client.conf
  export GDK_BACKEND=x11 XDG_SESSION_TYPE=x11
  export ORVANE_TEST_ENV_DIR=$DIR
  unset DISPLAY DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY SESSION_MANAGER \
    GNOME_KEYRING_CONTROL SSH_AUTH_SOCK AT_SPI_BUS_ADDRESS

  # Clients never spawn a PulseAudio of their own behind our back.
  echo "autospawn = no" >"$PULSE_CLIENTCONFIG"

  # --- X server, with a cookie so that only holders of XAUTHORITY connect.
  local cookie display
  cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  [[ ${#cookie} -eq 32 ]] || fail "could not make an X cookie"
  : >"$XAUTHORITY"
  xauth -q -f "$XAUTHORITY" add ":0" MIT-MAGIC-COOKIE-1 "$cookie" # server side
  Xvfb -displayfd 3 -screen 0 "$SCREEN" +extension RANDR -nolisten tcp -noreset \
    -auth "$XAUTHORITY" 3>"$DIR/display" </dev/null >"$DIR/logs/Xvfb.log" 2>&1 &
  local xvfb=$!
  record "$xvfb" Xvfb
  wait_until "display number" "$xvfb" Xvfb file_has_line "$DIR/display"
  display=$(tr -d ' \n' <"$DIR/display")
  [[ $display =~ ^[0-9]+$ ]] || fail "Xvfb reported a bad display number '$display'"
  xauth -q -f "$XAUTHORITY" remove ":0"
  xauth -q -f "$XAUTHORITY" add ":$display" MIT-MAGIC-COOKIE-1 "$cookie"
  export DISPLAY=:$display
  wait_until "answer on $DISPLAY" "$xvfb" Xvfb xdpyinfo

  # --- session bus
  dbus-daemon --session --nofork --nopidfile --address="unix:path=$DIR/runtime/bus" \
    --print-address=3 3>"$DIR/bus-address" </dev/null >"$DIR/logs/dbus-daemon.log" 2>&1 &
  local dbus=$!
  record "$dbus" dbus-daemon
  wait_until "bus address" "$dbus" dbus-daemon file_has_line "$DIR/bus-address"
  DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$DIR/bus-address")
  export DBUS_SESSION_BUS_ADDRESS
  wait_until "answer on the session bus" "$dbus" dbus-daemon bus_has_owner org.freedesktop.DBus

  # --- window manager
  openbox --sm-disable </dev/null >"$DIR/logs/openbox.log" 2>&1 &
  local openbox=$!
  record "$openbox" openbox
  wait_until "_NET_SUPPORTING_WM_CHECK" "$openbox" openbox wm_is_openbox

  # --- compositing manager (only when asked for)
  if [[ ${ORVANE_TEST_COMPOSITOR:-0} == 1 ]]; then
    need xcompmgr
    xcompmgr </dev/null >"$DIR/logs/xcompmgr.log" 2>&1 &
    local compositor=$!
    record "$compositor" xcompmgr
  else
    ORVANE_TEST_COMPOSITOR=0
  fi
  export ORVANE_TEST_COMPOSITOR

  # --- accessibility bus (optional)
  local atspi=""
  for atspi in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher ""; do
    [[ -z $atspi || -x $atspi ]] && break
  done
  if [[ -n $atspi ]]; then
    "$atspi" --launch-immediately </dev/null >"$DIR/logs/at-spi-bus-launcher.log" 2>&1 &
    local atspi_pid=$!
    record "$atspi_pid" at-spi-bus-launcher
    local deadline=$((SECONDS + 10))
    until bus_has_owner org.a11y.Bus 2>/dev/null; do
      if ! kill -0 "$atspi_pid" 2>/dev/null || ((SECONDS >= deadline)); then
        echo "$PROG: note: no accessibility bus (optional), continuing" >&2
        break
      fi
      sleep 0.1
    done
  else
    echo "$PROG: note: at-spi-bus-launcher not installed (optional), continuing" >&2
  fi

  # --- PulseAudio. norewinds gives the null sinks a short fixed block, so
  # recording starts delivering at once instead of after up to 2 s.
  cat >"$DIR/pulse.pa" <<EOF
.fail
load-module module-native-protocol-unix socket=$DIR/runtime/pulse/native auth-anonymous=1
load-module module-null-sink norewinds=1 sink_name=$SPEAKER_SINK sink_properties=device.description="Orvane\\ Test\\ Speaker"
load-module module-null-sink norewinds=1 sink_name=$MIC_FEED_SINK sink_properties=device.description="Orvane\\ Test\\ Microphone\\ Feed"
load-module module-remap-source master=$MIC_FEED_SINK.monitor source_name=$MIC_SOURCE source_properties=device.description="${MIC_DESCRIPTION// /\\ }"
set-default-sink $SPEAKER_SINK
set-default-source $MIC_SOURCE
EOF
  pulseaudio -n -F "$DIR/pulse.pa" --daemonize=no --system=no --exit-idle-time=-1 \
    --use-pid-file=no --realtime=no --high-priority=no --log-target=stderr \
    </dev/null >"$DIR/logs/pulseaudio.log" 2>&1 &
  local pulse=$!
  record "$pulse" pulseaudio
  wait_until "answer to pactl info with the test devices" "$pulse" pulseaudio pulse_ready

  # --- Secret Service: gnome-keyring with a "login" keyring whose password is
  # empty, created and unlocked from the empty line on stdin.
  gnome-keyring-daemon --foreground --unlock --components=secrets <<<'' \
    >"$DIR/logs/gnome-keyring-daemon.log" 2>&1 &
  local keyring=$!
  record "$keyring" gnome-keyring-daemon
  wait_until "org.freedesktop.secrets on the session bus" "$keyring" gnome-keyring-daemon \
    bus_has_owner org.freedesktop.secrets
  wait_until "secret store/lookup/clear without a prompt" "$keyring" gnome-keyring-daemon \
    keyring_round_trip

  # --- the fake back-end and speech service on loopback (optional, only when asked for)
  local -a fake_vars=()
  if [[ ${ORVANE_FAKE_BACKEND:-0} == 1 ]]; then
    need node
    local fakes_dir fake_dir speech_dir seed
    fakes_dir=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/../tests/fakes" && pwd -P)
    fake_dir=$fakes_dir/backend
    speech_dir=$fakes_dir/speech
    seed=${ORVANE_FAKE_BACKEND_SEED:-$fake_dir/seed.json}
    [[ -r $seed ]] || fail "cannot read the fake back-end seed $seed"
    seed=$(realpath -- "$seed")
    [[ -d $fake_dir/node_modules && -d $speech_dir/node_modules ]] ||
      fail "fake service packages missing; run scripts/install-deps.sh"

    # The speech service first: the back-end mints the users' temporary keys there.
    ORVANE_FAKE_SPEECH_KEY=${ORVANE_FAKE_SPEECH_KEY:-fake-speech-user-key}
    (cd -- "$speech_dir" && exec node server.mjs --port 0 --user-key "$ORVANE_FAKE_SPEECH_KEY") \
      </dev/null >"$DIR/fake-speech.address" 2>"$DIR/logs/fake-speech.log" &
    local speech=$!
    record "$speech" fake-speech
    wait_until "listening address" "$speech" fake-speech file_has_line "$DIR/fake-speech.address"
    ORVANE_STT_REST_URL=$(sed -n 's/^{"url":"\(http:\/\/127\.0\.0\.1:[0-9]*\)".*$/\1/p' "$DIR/fake-speech.address")
    ORVANE_STT_WS_URL=$(sed -n 's/^.*"wsUrl":"\(ws:\/\/127\.0\.0\.1:[0-9]*\)[^"]*".*$/\1/p' "$DIR/fake-speech.address")
    [[ -n $ORVANE_STT_REST_URL && -n $ORVANE_STT_WS_URL ]] || fail "fake speech service printed no address"
    ORVANE_FAKE_SPEECH_CONTROL=$ORVANE_STT_REST_URL/__fake

    (cd -- "$fake_dir" && exec node server.mjs "$seed" --port 0 \
      --speech-url "$ORVANE_STT_REST_URL" --speech-key "$ORVANE_FAKE_SPEECH_KEY") \
      </dev/null >"$DIR/fake-backend.address" 2>"$DIR/logs/fake-backend.log" &
    local fake=$!
    record "$fake" fake-backend
    wait_until "listening address" "$fake" fake-backend file_has_line "$DIR/fake-backend.address"
    ORVANE_BACKEND_URL=$(sed -n 's/^listening \(http:\/\/127\.0\.0\.1:[0-9]*\)$/\1/p' "$DIR/fake-backend.address")
    [[ -n $ORVANE_BACKEND_URL ]] || fail "fake back-end printed no address"
    ORVANE_FAKE_BACKEND_CONTROL=$ORVANE_BACKEND_URL/__fake
    export ORVANE_BACKEND_URL ORVANE_FAKE_BACKEND_CONTROL ORVANE_STT_REST_URL ORVANE_STT_WS_URL \
      ORVANE_FAKE_SPEECH_CONTROL ORVANE_FAKE_SPEECH_KEY
    fake_vars=(ORVANE_BACKEND_URL ORVANE_FAKE_BACKEND_CONTROL ORVANE_STT_REST_URL ORVANE_STT_WS_URL
      ORVANE_FAKE_SPEECH_CONTROL ORVANE_FAKE_SPEECH_KEY)
  fi

  # --- the environment for callers, written last: its presence means ready.
  local var
  {
    for var in DISPLAY XAUTHORITY DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR XDG_CONFIG_HOME \
      XDG_DATA_HOME XDG_CACHE_HOME PULSE_SERVER PULSE_RUNTIME_PATH PULSE_STATE_PATH \
      PULSE_CLIENTCONFIG GDK_BACKEND XDG_SESSION_TYPE ORVANE_TEST_ENV_DIR ORVANE_TEST_COMPOSITOR \
      "${fake_vars[@]}"; do
      printf 'export %s=%s\n' "$var" "$(shell_quote "${!var}")"
    done
  } >"$DIR/env.tmp"
  mv "$DIR/env.tmp" "$DIR/env"

  STARTED_OK=1
  trap - EXIT INT TERM HUP
  echo "$PROG: ready in $DIR (DISPLAY=$DISPLAY)" >&2
}

# Processes that still carry this environment in theirs after a stop: things
# that detached from the recorded processes (or a command's own leftovers).
# They are named, not killed.
report_strays() {
  local dir=$1 environ pid stat
  local -A mine=()
  pid=$$
  while [[ $pid =~ ^[0-9]+$ && $pid -gt 1 ]]; do # this script and its callers
    mine[$pid]=1
    stat=$(cat "/proc/$pid/stat" 2>/dev/null) || break
    stat=${stat##*) }
    # shellcheck disable=SC2086
    set -- $stat
    pid=$2
  done
  for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    [[ -z ${mine[$pid]:-} ]] || continue
    grep -Fxqz "ORVANE_TEST_ENV_DIR=$dir" "$environ" 2>/dev/null || continue
    proc_starttime "$pid" >/dev/null || continue
    echo "$PROG: warning: process $pid ($(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)) of $dir is still running" >&2
  done
}

cmd_stop() {
  local arg=$1
  [[ -n $arg ]] || usage
  if [[ ! -f $arg/pids ]]; then
    echo "$PROG: nothing to stop in $arg" >&2
    return 0
  fi
  local dir rc=0
  dir=$(cd -- "$arg" && pwd -P)
  stop_dir "$dir" || rc=1
  report_strays "$dir"
  return "$rc"
}

[[ $# -eq 2 ]] || usage
DIR=""
case $1 in
  start) cmd_start "$2" ;;
  stop) cmd_stop "$2" ;;
  *) usage ;;
esac
