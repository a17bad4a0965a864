#!/bin/bash
# Renders a file through an LV2 plug-in in a real host, headless: jackd on the
# dummy driver, jalv hosting the plug-in, sndfile-jackplay into it and
# jack_capture from it.
# usage: LV2_PATH=<folder with the bundle> jalv-render.sh URI IN.wav OUT.wav [STATE_DIR] [WORK_DIR]
# Channel k of IN goes into the plug-in's port audio_in_k: a four-channel
# file feeds the sidechain (ports 3 and 4) too.
# JALV_COMMANDS, when set, holds lines for jalv's console ("presets",
# "preset URI", ...), typed in as soon as it runs; its answers are in
# WORK_DIR/jalv.log.
# A whole rack (module order and impulse response too) is passed as a state
# folder (jalv -l); single knobs are control ports, which jalv -c also sets.
# The capture is 32-bit float, as JACK's own samples are, so a file played in
# as float comes out exactly as the plug-in wrote it. It starts before the
# playback, at no fixed offset: callers that compare against another render
# align the two themselves. The server runs synchronously (-S): every cycle
# waits for the whole graph, so no block of the plug-in's output is dropped or
# repeated when the machine is busy.
set -eu
URI=$1; IN=$2; OUT=$3; STATE=${4:-}; WORK=${5:-$(mktemp -d)}
mkdir -p "$WORK"
# One JACK session at a time on this machine: parallel test runs otherwise
# starve each other's dummy drivers.
# The programs started below do not inherit the lock (9>&-): one left over
# from a killed run must not hold it for every later session.
exec 9>"${TMPDIR:-/tmp}/orlune-jack.lock"
flock -w 300 9 || true
# Servers killed hard leave their slots in JACK's shared registry, and after a
# few of those no server starts ("Too many servers already active"). With no
# JACK server running at all, the registry holds nothing but stale slots.
if ! pgrep -x jackd >/dev/null && ! pgrep -x jackdbus >/dev/null; then
  rm -f /dev/shm/jack-shm-registry /dev/shm/jack_sem.* 2>/dev/null || true
fi
SECS=$(soxi -D "$IN"); SECS=${SECS%.*}; SECS=$((SECS + 2))
# Clients must never start a server of their own (that one would look for a sound card).
export JACK_DEFAULT_SERVER=orlune$$ JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
# The clients leave before the server stops: jalv closes its JACK client on
# the way out, and with the server going away at the same moment libjack now
# and then hangs in jack_client_close for good (seen in 2 of 60 soak runs).
# A client still there after 10 s is killed.
cleanup() {
  kill ${PLAY:-} ${JALV:-} 2>/dev/null || true
  for pid in ${JALV:-} ${PLAY:-}; do
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  kill ${JACKD:-} 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

# JACK serves only a few servers on one machine at a time ("Too many servers
# already active" when other sessions hold them): try again for a while.
for attempt in $(seq 20); do
  jackd --no-realtime -S -n "$JACK_DEFAULT_SERVER" -d dummy -r "$(soxi -r "$IN")" -p 512 >"$WORK/jackd.log" 2>&1 9>&- &
  JACKD=$!
  for _ in $(seq 300); do
    jack_lsp >/dev/null 2>&1 && break
    kill -0 $JACKD 2>/dev/null || break
    sleep 0.1
  done
  jack_lsp >/dev/null 2>&1 && break
  kill $JACKD 2>/dev/null || true
  wait $JACKD 2>/dev/null || true
  JACKD=
  grep -q "Too many servers" "$WORK/jackd.log" || break
  sleep 3
done
jack_lsp >/dev/null 2>&1 || { echo "jackd did not start (attempt $attempt):"; cat "$WORK/jackd.log"; exit 1; }

jalv -n orlune ${STATE:+-l "$STATE"} "$URI" < <(
  [ -z "${JALV_COMMANDS:-}" ] || printf '%s\n' "$JALV_COMMANDS"
  sleep $((SECS + 8))
) >"$WORK/jalv.log" 2>&1 9>&- &
JALV=$!
for _ in $(seq 300); do jack_lsp 2>/dev/null | grep -q '^orlune:audio_out_2$' && break; sleep 0.1; done
jack_lsp 2>/dev/null | grep -q '^orlune:audio_out_2$' || { echo "jalv did not start:"; cat "$WORK/jalv.log"; exit 1; }

timeout $((SECS + 30)) jack_capture -dc -ns -d "$SECS" -p orlune:audio_out_1 -p orlune:audio_out_2 -fn "$OUT" >"$WORK/capture.log" 2>&1 9>&- &
CAP=$!
sleep 0.5
sndfile-jackplay "$IN" >"$WORK/play.log" 2>&1 9>&- &
PLAY=$!
for _ in $(seq 50); do jack_lsp 2>/dev/null | grep -q '^jackplay:out_2$' && break; sleep 0.05; done
CHANNELS=$(soxi -c "$IN")
for _ in $(seq 50); do jack_lsp 2>/dev/null | grep -q "^jackplay:out_$CHANNELS\$" && break; sleep 0.05; done
for k in $(seq "$CHANNELS"); do
  jack_connect "jackplay:out_$k" "orlune:audio_in_$k"
  jack_disconnect "jackplay:out_$k" "system:playback_$k" 2>/dev/null || true
done
wait $CAP
test -s "$OUT"
