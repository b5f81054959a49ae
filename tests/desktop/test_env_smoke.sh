#!/usr/bin/env bash
# Smoke test of the desktop test environment: display, window manager, audio
# routing through the virtual microphone, and the Secret Service.
#
# Run it as is (it starts its own environment through with-test-env.sh) or
# inside one: scripts/with-test-env.sh tests/desktop/test_env_smoke.sh
set -uo pipefail

here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd -P)
root=$(cd -- "$here/../.." && pwd -P)
if [[ -z ${ORVANE_TEST_ENV_DIR:-} ]]; then
  exec "$root/scripts/with-test-env.sh" "$here/$(basename -- "$0")" "$@"
fi

work=$(mktemp -d "$ORVANE_TEST_ENV_DIR/smoke.XXXXXX") || exit 1
player=""
cleanup() {
  if [[ -n $player ]]; then
    kill "$player" 2>/dev/null
    wait "$player" 2>/dev/null
  fi
  rm -rf -- "$work"
}
trap cleanup EXIT

passed=0
failed=0
# check NAME COMMAND...: one test; the command's output is shown on failure.
check() {
  local name=$1 out
  shift
  if out=$("$@" 2>&1); then
    passed=$((passed + 1))
    echo "ok - $name"
  else
    failed=$((failed + 1))
    echo "FAIL - $name"
    [[ -z $out ]] || printf '    %s\n' "${out//$'\n'/$'\n'    }"
  fi
}

expect_eq() { # WHAT ACTUAL EXPECTED
  [[ $2 == "$3" ]] || {
    echo "$1: got '$2', expected '$3'"
    return 1
  }
}

# ------------------------------------------------------------------ display

display_answers() {
  local info
  info=$(xdpyinfo) || return 1
  grep -Eq 'dimensions: +1920x1080 pixels' <<<"$info" || {
    grep dimensions <<<"$info"
    return 1
  }
  grep -Eq 'depth of root window: +24 planes' <<<"$info" || {
    grep 'depth of root' <<<"$info"
    return 1
  }
}

display_has_extension() {
  local info
  info=$(xdpyinfo -queryExtensions) || return 1
  grep -Eq "^ +$1 +\(opcode" <<<"$info" || {
    echo "extension $1 missing"
    return 1
  }
}

wm_is_openbox() {
  local check wid name
  check=$(xprop -root _NET_SUPPORTING_WM_CHECK) || return 1
  wid=${check##*# }
  [[ $wid == 0x* ]] || {
    echo "no _NET_SUPPORTING_WM_CHECK: $check"
    return 1
  }
  name=$(xprop -id "$wid" _NET_WM_NAME) || return 1
  expect_eq "window manager" "${name#*= }" '"Openbox"'
}

# ------------------------------------------------------------------ audio

source_description() { # NAME
  pactl list sources | awk -v want="$1" '
    /^\tName: / { name = substr($0, index($0, ": ") + 2) }
    /^\tDescription: / && name == want && !done { print substr($0, index($0, ": ") + 2); done = 1 }'
}

# Records about a second from SOURCE into FILE (16 kHz mono WAV).
record_second() { # SOURCE FILE
  timeout -s INT 1 parecord --device="$1" --file-format=wav --rate=16000 --channels=1 "$2"
  local rc=$?
  # timeout reports 124 when it had to interrupt parecord, which is the plan.
  ((rc == 0 || rc == 124)) || {
    echo "parecord from $1 failed ($rc)"
    return 1
  }
}

stat_of() { # FILE FIELD-REGEX -> value
  sox "$1" -n stat 2>&1 | awk -v f="$2" -F: '$1 ~ f && !done { gsub(/ /, "", $2); print $2; done = 1 }'
}

# True when VALUE compares to LIMIT with OP (lt/gt), as decimal numbers.
num() { awk -v v="$1" -v l="$3" -v op="$2" 'BEGIN { exit !(op == "lt" ? v < l : v > l) }'; }

recording_is() { # FILE silent|tone
  local length rms freq
  length=$(stat_of "$1" '^Length')
  rms=$(stat_of "$1" '^RMS +amplitude')
  freq=$(stat_of "$1" '^Rough +frequency')
  echo "length ${length}s, RMS $rms, rough frequency ${freq} Hz"
  num "${length:-0}" gt 0.5 || return 1
  case $2 in
    silent) num "${rms:-1}" lt 0.001 ;;
    tone) num "${rms:-0}" gt 0.1 && num "${freq:-0}" gt 400 && num "${freq:-0}" lt 480 ;;
  esac
}

silent_without_playback() {
  record_second orvane_mic "$work/quiet.wav" && recording_is "$work/quiet.wav" silent
}

tone_reaches_microphone_only() {
  sox -q -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth 10 sine 440 vol 0.5 || return 1
  paplay --device=orvane_mic_feed "$work/tone.wav" &
  player=$!
  # Record once the tone is playing.
  local i
  for ((i = 0; i < 100; i++)); do
    [[ -n $(pactl list short sink-inputs) ]] && break
    sleep 0.05
  done
  record_second orvane_mic "$work/mic.wav" &
  local mic=$!
  record_second orvane_speaker.monitor "$work/speaker.wav"
  local speaker_rc=$?
  wait "$mic"
  local mic_rc=$?
  kill "$player" 2>/dev/null
  wait "$player" 2>/dev/null
  player=""
  ((mic_rc == 0 && speaker_rc == 0)) || return 1
  echo -n "microphone: "
  recording_is "$work/mic.wav" tone || return 1
  echo -n "speaker: "
  recording_is "$work/speaker.wav" silent
}

# ------------------------------------------------------------------ secrets

secret_round_trip() {
  local value="smoke value $$ $RANDOM" got
  printf '%s' "$value" |
    timeout 10 secret-tool store --label="Orvane smoke test" service smoke-test account a || {
    echo "secret-tool store failed"
    return 1
  }
  got=$(timeout 10 secret-tool lookup service smoke-test account a) || {
    echo "secret-tool lookup found nothing"
    return 1
  }
  expect_eq "looked-up secret" "$got" "$value" || return 1
  timeout 10 secret-tool clear service smoke-test account a || {
    echo "secret-tool clear failed"
    return 1
  }
  if timeout 10 secret-tool lookup service smoke-test account a; then
    echo "secret still there after clear"
    return 1
  fi
  return 0
}

# ------------------------------------------------------------------ fake services

# A second environment with ORVANE_FAKE_BACKEND=1: the seeded user gets a temporary speech
# key the fake speech service accepts, and the page's key check passes the browser's preflight.
fakes_can_dictate() {
  local dir=$work/fakes rc=0
  ORVANE_FAKE_BACKEND=1 "$root/scripts/test-env.sh" start "$dir" >/dev/null 2>&1 || {
    echo "the environment with the fakes did not start"
    return 1
  }
  (
    # shellcheck source=/dev/null
    source "$dir/env"
    [[ -n ${ORVANE_STT_REST_URL:-} && -n ${ORVANE_STT_WS_URL:-} && -n ${ORVANE_FAKE_SPEECH_KEY:-} ]] || {
      echo "speech addresses missing from the environment"
      exit 1
    }
    node --input-type=module -e '
      const { ORVANE_BACKEND_URL: backend, ORVANE_STT_REST_URL: speech, ORVANE_FAKE_SPEECH_KEY: userKey } = process.env;
      const signIn = await fetch(`${backend}/api/auth/sign-in/email`, {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify({ email: "ada@example.test", password: "correct horse battery" }),
      });
      const cookie = signIn.headers.getSetCookie().map((c) => c.split(";")[0]).join("; ");
      const minted = await (await fetch(`${backend}/trpc/sttCredentials.mintTempKey`, { headers: { cookie } })).json();
      const mints = await (await fetch(`${speech}/__fake/mints`)).json();
      if (!String(minted?.result?.data?.json?.apiKey).startsWith("tmp_") || mints.at(-1)?.userKey !== userKey)
        throw new Error(`no speech key minted at the fake: ${JSON.stringify(minted)}`);
      const origin = "orvane-app://localhost";
      const preflight = await fetch(`${speech}/v1/auth/temporary-api-key`, {
        method: "OPTIONS",
        headers: { origin, "access-control-request-method": "POST", "access-control-request-headers": "authorization,content-type" },
      });
      if (preflight.headers.get("access-control-allow-origin") !== origin)
        throw new Error(`preflight answered ${preflight.status} without the origin`);
    '
  ) || rc=1
  "$root/scripts/test-env.sh" stop "$dir" || rc=1
  return "$rc"
}

# ------------------------------------------------------------------ isolation

inside_env_dir() {
  local var value
  for var in XDG_RUNTIME_DIR XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XAUTHORITY \
    PULSE_SERVER DBUS_SESSION_BUS_ADDRESS; do
    value=${!var:-}
    [[ $value == *"$ORVANE_TEST_ENV_DIR/"* ]] || {
      echo "$var=$value is outside $ORVANE_TEST_ENV_DIR"
      return 1
    }
  done
}

check "display answers at 1920x1080, depth 24" display_answers
for ext in RANDR XTEST XInputExtension; do
  check "display has $ext" display_has_extension "$ext"
done
check "openbox is the window manager" wm_is_openbox
check "default source is orvane_mic" \
  expect_eq "default source" "$(pactl get-default-source 2>&1)" orvane_mic
check "default sink is orvane_speaker" \
  expect_eq "default sink" "$(pactl get-default-sink 2>&1)" orvane_speaker
check "orvane_mic is labelled \"Orvane Test Microphone\"" \
  expect_eq "description" "$(source_description orvane_mic)" "Orvane Test Microphone"
check "microphone is silent with nothing played" silent_without_playback
check "tone into orvane_mic_feed is heard on orvane_mic, not on the speaker" \
  tone_reaches_microphone_only
check "secret store, lookup and clear round-trip" secret_round_trip
check "the fake back-end comes with the fake speech service" fakes_can_dictate
check "session state lives in the environment directory" inside_env_dir

echo "$passed passed, $failed failed"
((failed == 0))
