#!/usr/bin/env bash
# The real window under a virtual X display: start the program, wait for the page's first call
# in the backend log, take a screenshot of the screen and check that it shows a page.
#   window_test.sh <program> program   -- whatever front end the program carries, started twice
#                                         through a link named after its data folder, then once
#                                         with the person's own GStreamer and Mesa folders
#   window_test.sh <program> fixture   -- the test export, whose page also checks the bridge
#                                         from inside the window and writes what it saw; F5
#                                         then reloads it, a page that takes no reload key
#   window_test.sh <program> first-chat -- the program with the fixture chat model installed
#                                         (AVNO_GGUF_FIXTURE makes it): "Hello" is typed and
#                                         sent with X input, and the screenshot of the finished
#                                         reply is kept at AVNO_WINDOW_SHOT
#   window_test.sh <program> voice      -- the program with the fixture chat model and the speech
#                                         models (AVNO_VAD_MODEL), and a PulseAudio pipe source as
#                                         the only microphone: "Note:" is typed, dictation started
#                                         from the keyboard, a spoken sentence played into the
#                                         source, and the field's text read back through the clipboard
#   window_test.sh <program> voice-server-ends -- as voice, but the sound server ends while the
#                                         sentence plays: the words heard stay in the field, the
#                                         page says the microphone went away, and once the server
#                                         is back a new dictation works
#   window_test.sh <program> voice-microphone-pulled -- the same with the microphone removed from
#                                         the running sound server (as a USB microphone pulled out)
#   window_test.sh <program> voice-late-server -- the sound server starts after the window: the
#                                         page finds the microphone, keeps the typed text, and a
#                                         dictation works
#   window_test.sh <program> voice-late-server-during-reply -- as voice-late-server, but the server
#                                         starts while a reply of the slow looping model is written:
#                                         the page is loaded again only once Stop stored the reply
#   window_test.sh <program> voice-late-server-during-dialog -- the same while a task is typed in
#                                         To Do: the page is loaded again once To Do is closed
#   window_test.sh <program> reloads    -- F5 and Ctrl+R keep the draft, its picture and the keys
#                                         typed just before them; over a task typed in To Do
#                                         they ask first
#   window_test.sh <program> reply-reload -- the slow looping chat model: F5, then Ctrl+R, while a
#                                         reply is written; each reply is stored and shown again
#   window_test.sh <program> stored-chat -- the program with the fixture chat model and a chat
#                                         stored before the start: the reply's images as the page
#                                         drew them, and where a right click opens the context menu
#   window_test.sh <program> todo-digits -- To Do, a task whose due date is typed as digits as a
#                                         person types them; the line under the field and what
#                                         is stored
#   window_test.sh <program> no-browser -- no program opens web addresses: About gives the address;
#                                         Save logs, started from another folder, saves in the home
#   window_test.sh <program> day        -- a day in two starts (see window_day.sh): a model download
#                                         that breaks off and resumes, a full disk, the sound server
#                                         coming and going; nothing is lost or sent unasked
#   window_test.sh <program> keyring    -- started twice: with the keyring unlocked, then locked;
#                                         the keyring unlocked meanwhile, F5 and Ctrl+R reload
#                                         the page, which then opens the chat store
#   window_test.sh <program> refused-home -- a data home others can write, before a first start
#                                         and after an ordinary one: each start there is refused,
#                                         says what to change, and leaves the data and cache
#                                         folders as they were (no log, no web view files)
set -euo pipefail
# The user's umask: the program keeps its own files private, but what it starts gets this back.
umask 022
program="$1"
mode="$2"
# The day's full disk is a small file system of its own, mounted in a mount namespace of the
# test's, which ends with it.
if [ "$mode" = day ] && [ -z "${AVNO_WINDOW_OWN_MOUNTS:-}" ]; then
  export AVNO_WINDOW_OWN_MOUNTS=1
  if [ "$(id -u)" = 0 ]; then exec unshare -m --propagation private "$0" "$@"; fi
  exec unshare -rm --propagation private "$0" "$@"
fi
if [ "${3:-}" = --in-display ]; then work="$4"; else work="$(mktemp -d /tmp/avno-window-XXXXXX)"; fi
launch="$program"
log_from=0
pid=""
started=""  # the processes the program had started when its web processes were checked
bus_pid=""
pulse_pid=""
mic_pid=""
db=""
keyring=unlocked
stop_audio() {
  [ -n "$mic_pid" ] && kill "$mic_pid" 2>/dev/null || true
  [ -n "$pulse_pid" ] && kill "$pulse_pid" 2>/dev/null || true
  mic_pid=""
  pulse_pid=""
}
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  stop_audio
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null || true
  [ -n "${AVNO_KEEP_WINDOW_TEST:-}" ] && cp "$work/shot.png" /tmp/avno-window-shot.png 2>/dev/null
  [ "$mode" != day ] || umount -l "$XDG_DATA_HOME/io.orvi.avno" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/run"
# What the program sets for its libraries is its own doing, not inherited from whoever runs the test.
unset GST_REGISTRY GST_REGISTRY_1_0 ORT_DISABLE_TELEMETRY MESA_SHADER_CACHE_DIR MESA_GLSL_CACHE_DIR
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# The "system browser" of this test records what it was asked to open, and its umask.
cat >"$work/browser" <<SH
#!/bin/sh
printf '%s\n' "\$1" >> "$work/opened.txt"
umask >> "$work/opened-umask.txt"
printf '%s %s\n' "\${GST_REGISTRY-unset}" "\${ORT_DISABLE_TELEMETRY-unset}" >> "$work/opened-env.txt"
SH
chmod +x "$work/browser"
cat >"$XDG_DATA_HOME/applications/avno-test-browser.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Test browser
Exec=$work/browser %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;text/plain;
DESKTOP
printf '[Default Applications]\nx-scheme-handler/https=avno-test-browser.desktop\nx-scheme-handler/http=avno-test-browser.desktop\ntext/plain=avno-test-browser.desktop\n' \
  >"$XDG_CONFIG_HOME/mimeapps.list"
# No GPU here: software rendering.
export WEBKIT_DISABLE_COMPOSITING_MODE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1
log="$XDG_DATA_HOME/io.orvi.avno/backend.log"
# The test export's page runs its checks only when it finds this marker.
# (The real program's page would take that folder for chat data whose key is lost.)
if [ "$mode" = fixture ]; then
  mkdir -p "$XDG_DATA_HOME/io.orvi.avno/avno_llmchat_attachments_v2"
  : >"$XDG_DATA_HOME/io.orvi.avno/avno_llmchat_attachments_v2/.window-test"
  # The web view's own folders as an installation from before the umask left them, where WebKit
  # keeps them by default (named after the program, avno): 0755 folders, 0644 files.
  legacy_web_data="$XDG_DATA_HOME/avno"
  legacy_web_cache="$XDG_CACHE_HOME/avno"
  # A folder named after the name this program is started under belongs to someone else.
  foreign="$XDG_DATA_HOME/$(basename "$program")"
  mkdir -p "$foreign/localstorage"
  printf 'theirs' >"$foreign/localstorage/their-settings"
  chmod 700 "$foreign" "$foreign/localstorage" && chmod 600 "$foreign/localstorage/their-settings"
  mkdir -p "$legacy_web_data/localstorage" "$legacy_web_cache/WebKitCache" "$XDG_CACHE_HOME/io.orvi.avno/voice-graphs"
  printf 'page settings' >"$legacy_web_data/localstorage/from-an-earlier-version"
  printf 'cached' >"$legacy_web_cache/WebKitCache/entry"
  printf 'graph' >"$XDG_CACHE_HOME/io.orvi.avno/voice-graphs/graph.ort"
  chmod 755 "$legacy_web_data" "$legacy_web_data/localstorage" "$legacy_web_cache" "$legacy_web_cache/WebKitCache" \
    "$XDG_CACHE_HOME/io.orvi.avno" "$XDG_CACHE_HOME/io.orvi.avno/voice-graphs"
  chmod 644 "$legacy_web_data/localstorage/from-an-earlier-version" "$legacy_web_cache/WebKitCache/entry" \
    "$XDG_CACHE_HOME/io.orvi.avno/voice-graphs/graph.ort"
  # A picture that an earlier version copied for the model into the data folder and never removed.
  mkdir -p "$XDG_DATA_HOME/io.orvi.avno/avno_llmchat_inference_images"
  printf 'decrypted photo' >"$XDG_DATA_HOME/io.orvi.avno/avno_llmchat_inference_images/left-by-a-crash.jpg"
fi

wait_for() {  # wait_for <seconds> <command...>
  local limit=$(( $1 * 10 )); shift
  for _ in $(seq "$limit"); do "$@" && return 0; sleep 0.1; done
  return 1
}
# The same by the clock, for a check that itself takes a while (a copy through the clipboard),
# which a count of tries would stretch far past the limit on a slow machine.
wait_seconds() {  # wait_seconds <seconds> <command...>
  local until=$((SECONDS + $1)); shift
  while [ "$SECONDS" -lt "$until" ]; do "$@" && return 0; sleep 0.1; done
  "$@"
}
fail() {
  echo "window test: $*" >&2
  [ -f "$log" ] && { echo "--- backend log" >&2; cat "$log" >&2; }
  [ -f "$work/stderr" ] && { echo "--- program stderr" >&2; tail -40 "$work/stderr" >&2; }
  [ -f "$work/stdout" ] && { echo "--- page console" >&2; tail -40 "$work/stdout" >&2; }
  exit 1
}

# A private session bus with an unlocked keyring, so the page gets its chat key as on a desktop.
private_keyring() {
  local out
  out="$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1)" || fail "no session bus"
  export DBUS_SESSION_BUS_ADDRESS="${out%%$'\n'*}"
  bus_pid="${out##*$'\n'}"
  printf 'test-password' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 ||
    fail "the keyring did not start"
}

# A private session bus that starts the keyring when it is first asked, unlocking nothing: the
# keyring an earlier start made opens locked, as on a desktop whose login does not unlock it. No
# display for the bus's services: a keyring prompt would wait for an answer.
locked_keyring() {
  local out
  out="$(env -u DISPLAY dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1)" || fail "no session bus"
  export DBUS_SESSION_BUS_ADDRESS="${out%%$'\n'*}"
  bus_pid="${out##*$'\n'}"
}

# The first call comes before the first paint, and on a busy machine software rendering takes
# a while: look until the screen shows text (a spinner alone has a few dozen colours).
screenshot_with_page() {
  local colors
  for _ in $(seq 60); do
    import -window root "$work/shot.png" 2>/dev/null || fail "no screenshot"
    colors="$(convert "$work/shot.png" -format '%k' info:)"
    [ "$colors" -gt 100 ] && return 0
    sleep 0.5
  done
  return 0
}

# The fixture chat model goes where the program looks for its default preset, so that the model
# gate finds it installed; "slow-looping-chat" as $1 is the one whose reply goes on for many seconds.
install_fixture_model() {
  node "$(dirname "$0")/install_fixture_model.mjs" "$program" ${1:+"$1"} >"$work/install.txt" 2>&1 ||
    fail "the fixture model was not installed: $(cat "$work/install.txt")"
}

# The program's processes below $1, children first found by their parent.
descendants() {
  local child
  for child in $(pgrep -P "$1"); do echo "$child"; descendants "$child"; done
}

# The web processes run in WebKit's bubblewrap sandbox: each has a mount namespace of its own.
web_processes_sandboxed() {
  local p found=""
  for p in $(descendants "$pid"); do
    [ "$(cat "/proc/$p/comm" 2>/dev/null)" = WebKitWebProces ] || continue
    found=1
    [ "$(readlink "/proc/$p/ns/mnt")" != "$(readlink "/proc/$pid/ns/mnt")" ] || return 1
  done
  [ -n "$found" ]
}

# Whether none of the processes "$@" runs any more.
none_running() {
  local p
  for p in "$@"; do kill -0 "$p" 2>/dev/null && return 1; done
  return 0
}

# The libraries' variables in the environment of process $1, one a line, sorted.
library_settings_of() {
  tr '\0' '\n' <"/proc/$1/environ" 2>/dev/null |
    grep -E '^(GST_REGISTRY|GST_REGISTRY_1_0|MESA_SHADER_CACHE_DIR|MESA_GLSL_CACHE_DIR|ORT_DISABLE_TELEMETRY)=' | sort
}

# The web processes started with the person's own GStreamer registry and Mesa shader cache, and
# with the speech runtime's telemetry variable the program set at its start.
web_processes_keep_persons_settings() {
  local p found="" expected
  started="$(descendants "$pid")"
  expected="$(printf '%s\n' "GST_REGISTRY=$GST_REGISTRY" "MESA_SHADER_CACHE_DIR=$MESA_SHADER_CACHE_DIR" \
    ORT_DISABLE_TELEMETRY=1 | sort)"
  for p in $(descendants "$pid"); do
    [ "$(cat "/proc/$p/comm" 2>/dev/null)" = WebKitWebProces ] || continue
    found=1
    [ "$(library_settings_of "$p")" = "$expected" ] || return 1
  done
  [ -n "$found" ]
}

# Rows of the chat DB, read beside the running program (the texts are sealed, the links are not).
# The program may hold the database's lock for a moment: a read waits for it rather than failing.
chat_rows() { sqlite3 -readonly -cmd ".timeout 10000" "$db" "$1" 2>/dev/null; }
has_rows() { [ -n "$(chat_rows "$1")" ]; }

# Until two screenshots a moment apart differ in no more than a blinking caret.
screen_settled() {
  local changed
  import -window root "$work/before.png" 2>/dev/null || return 1
  sleep 0.5
  import -window root "$work/shot.png" 2>/dev/null || return 1
  changed="$(compare -metric AE "$work/before.png" "$work/shot.png" null: 2>&1 || true)"
  [ "${changed%% *}" -lt 200 ] 2>/dev/null
}

# Types "Hello" into the composer with real X input and sends it, then waits until the reply is
# stored in the chat DB and the page has drawn it.
first_chat() {
  local id="$1" sent=""
  wait_for 180 grep -q "create context succeeded" "$log" || fail "the chat model was never made ready"
  db="$(sed -n 's/.*opening chat DB db=//p' "$log" | tail -1)"
  [ -n "$db" ] || fail "no chat DB path in the log"
  # The gate opens as the context is made; until then typing goes nowhere, so each try replaces
  # what the field holds and sends again. The composer's field sits at the foot of the window.
  for _ in $(seq 6); do
    timeout 20 xdotool windowfocus --sync "$id" mousemove --window "$id" 700 752 click 1 \
      key --clearmodifiers ctrl+a type --delay 40 "Hello" || true
    timeout 20 xdotool key --clearmodifiers Return || true
    if wait_for 30 has_rows "select 1 from messages where sender = 'self'"; then sent=1; break; fi
  done
  [ -n "$sent" ] || fail "typing Hello and Enter in the window sent no message"
  local count
  count="$(chat_rows "select count(*) from messages where sender = 'self'")"
  [ "$count" = 1 ] || fail "not one message was sent but '$count'"
  import -window root "$work/before_reply.png" 2>/dev/null || fail "no screenshot before the reply"
  wait_for 240 has_rows "select 1 from messages r join messages u on r.parent_message_uuid = u.message_uuid
    where r.sender = 'other' and u.sender = 'self'" || fail "the reply was never saved"
  wait_for 60 screen_settled || fail "the page never settled after the reply was saved"
  # The reply is drawn: the message list (right of the drawer, above the composer) changed since
  # the message was sent.
  local drawn
  convert "$work/before_reply.png" -crop 880x580+320+100 +repage "$work/list_before.png" &&
    convert "$work/shot.png" -crop 880x580+320+100 +repage "$work/list_after.png" || fail "the screenshots could not be cropped"
  drawn="$(compare -metric AE "$work/list_before.png" "$work/list_after.png" null: 2>&1 || true)"
  [ "${drawn%% *}" -gt 500 ] 2>/dev/null || fail "the message list did not change after the reply was saved ($drawn pixels)"
  mkdir -p "$(dirname "$AVNO_WINDOW_SHOT")" && cp "$work/shot.png" "$AVNO_WINDOW_SHOT" || fail "the screenshot could not be kept at $AVNO_WINDOW_SHOT"
}

# The speech models where the asset store keeps them: the synthetic recogniser that the voice
# tests build, and the real voice-activity model.
install_voice_models() {
  local models="$XDG_DATA_HOME/io.orvi.avno/assets/models"
  [ -f "${AVNO_VAD_MODEL:-}" ] || fail "AVNO_VAD_MODEL names no voice-activity model"
  /usr/bin/python3 "$(dirname "$0")/../../assistant/transcription/testing/make_recognizer_graphs.py" "$work/graphs" ||
    fail "the recogniser graphs were not made"
  mkdir -p "$models/parakeet-v3-int8" "$models/silero-vad-v4"
  for f in encoder-model.int8.onnx decoder_joint-model.int8.onnx nemo128.onnx vocab.txt; do
    cp "$work/graphs/$f" "$models/parakeet-v3-int8/$f"
  done
  cp "$AVNO_VAD_MODEL" "$models/silero-vad-v4/model.onnx"
}

# A private PulseAudio with the source module "$1" (named "$2") as its only microphone and a
# null sink as its speaker; sets pulse_pid.
private_pulse() {
  pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n --load=module-native-protocol-unix \
    --load="$1" --load="module-null-sink sink_name=speaker" \
    --log-target="file:$work/pulse.log" >/dev/null 2>&1 &
  pulse_pid=$!
  wait_for 20 pactl info >/dev/null 2>&1 || fail "PulseAudio did not start: $(cat "$work/pulse.log" 2>/dev/null)"
  pactl set-default-source "$2" && pactl set-default-sink speaker || fail "no source $2 or null sink"
}

# A private PulseAudio whose only microphone is a pipe source: the sentence is played into it in
# real time once "$work/speak" exists (three times), silence before and after. The window captures it through
# GStreamer; a null sink is the speaker that the page's audio context needs to run.
virtual_microphone() {
  espeak-ng -v en -s 150 -w "$work/spoken.wav" "The quick brown fox jumps over the lazy dog" || fail "espeak-ng failed"
  # Three times with short pauses: the first words may come before the page records.
  sox "$work/spoken.wav" -r 48000 -c 1 -b 16 "$work/speech.wav" norm -1 pad 0 1.5 repeat 2 || fail "sox failed"
  private_pulse "module-pipe-source source_name=virtmic file=$work/mic.fifo format=s16le rate=48000 channels=1" virtmic
  /usr/bin/python3 "$(dirname "$0")/pipe_microphone.py" "$work/mic.fifo" "$work/speech.wav" "$work/speak" &
  mic_pid=$!
}

# The sentence plays again and again into the microphone until `speak_off`.
speak_on() { printf repeat >"$work/speak.new" && mv "$work/speak.new" "$work/speak"; }
speak_off() { rm -f "$work/speak"; }

# The sound server ends as when it crashes; the pipe's player goes with it.
end_sound_server() {
  [ -n "$mic_pid" ] && kill "$mic_pid" 2>/dev/null || true
  [ -n "$pulse_pid" ] && { kill -9 "$pulse_pid" 2>/dev/null; wait "$pulse_pid" 2>/dev/null || true; }
  mic_pid=""
  pulse_pid=""
}

# The same microphone again on a new server (the spoken sentence is made already).
restart_sound_server() {
  rm -f "$work/mic.fifo" "$work/speak"
  private_pulse "module-pipe-source source_name=virtmic file=$work/mic.fifo format=s16le rate=48000 channels=1" virtmic
  /usr/bin/python3 "$(dirname "$0")/pipe_microphone.py" "$work/mic.fifo" "$work/speech.wav" "$work/speak" &
  mic_pid=$!
}

# The microphone goes from the running server, as a USB microphone pulled out, and comes back.
pull_microphone() {
  [ -n "$mic_pid" ] && kill "$mic_pid" 2>/dev/null || true
  mic_pid=""
  pactl unload-module "$(pactl list short modules | awk '/module-pipe-source/ {print $1}')" || fail "the microphone could not be removed"
}
plug_microphone() {
  rm -f "$work/mic.fifo" "$work/speak"
  pactl load-module module-pipe-source source_name=virtmic file="$work/mic.fifo" format=s16le rate=48000 channels=1 >/dev/null &&
    pactl set-default-source virtmic || fail "the microphone could not be put back"
  /usr/bin/python3 "$(dirname "$0")/pipe_microphone.py" "$work/mic.fifo" "$work/speech.wav" "$work/speak" &
  mic_pid=$!
}

# A private PulseAudio whose only microphone is a silent source, for the checks of who may capture.
silent_microphone() { private_pulse "module-null-source source_name=silence" silence; }

# Once the chat model is ready, closes the sources introduction (it opens over the composer once
# per installation, and a user closes it with Escape) and types `text` into the emptied composer.
# On a busy machine the first keys can reach the page before the field has the focus: the field
# is read back, and typed into again until it holds the whole text.
type_into_composer() {
  local id="$1" want="$2"
  wait_for 180 grep -q "create context succeeded" "$log" || fail "the chat model was never made ready"
  wait_for 60 screen_settled || true
  timeout 20 xdotool windowfocus --sync "$id" key --clearmodifiers Escape || true
  wait_for 30 screen_settled || true
  fill_field "$id" "$want" settled
}
# The composer's field emptied and given `text`, typed again until it holds the whole text; with
# "settled" as $3 each try waits for the screen to settle first (it does not while a reply is written).
fill_field() {
  local id="$1" want="$2" text=""
  for _ in $(seq 5); do
    timeout 20 xdotool windowfocus --sync "$id" mousemove --window "$id" 700 752 click 1 \
      key --clearmodifiers ctrl+a type --delay 40 "$want" || true
    text="$(field_text "$id")"
    [ "$text" = "$want" ] && return 0
    echo "window test ($mode): the field held '$text' instead of '$want', typed again" >&2
    [ "${3:-}" = settled ] && { wait_for 30 screen_settled || true; }
  done
  fail "the field never held the typed '$want' (it held '$text')"
}

# Types "Note:" into the composer, moves to the microphone button with Tab and presses Enter;
# once the window granted the microphone the sentence plays. The session ends by itself after
# the speech, and the page inserts the text after "Note:". On a loaded machine the page may fall
# 2 s behind in delivering audio, which ends that dictation with its error: then it is tried again.
runs_ended_after() { [ "$(grep -c "voice run " "$log")" -gt "$1" ]; }
voice_dictation() {
  local id="$1" text="" done="" ended
  type_into_composer "$id" "Note:"
  for _ in $(seq 3); do
    ended="$(grep -c "voice run " "$log" || true)"
    timeout 20 xdotool mousemove --window "$id" 700 752 click 1 key --clearmodifiers End Tab Return || true
    # The web view asks for the microphone once; later dictations of the page reuse the grant.
    wait_for 30 grep -q "microphone allowed window=main own_origin=true audio=true video=false" "$log" ||
      fail "the dictation never got the microphone"
    sleep 2
    : >"$work/speak"
    wait_for 120 runs_ended_after "$ended" || fail "the dictation never ended"
    if grep "voice run " "$log" | tail -n +"$((ended + 1))" | grep -q "voice run ended characters=[1-9]"; then done=1; break; fi
    echo "window test (voice): a dictation ended without text: $(grep "voice run " "$log" | tail -1)" >&2
  done
  [ -n "$done" ] || fail "no dictation transcribed anything"
  wait_for 30 screen_settled || true
  for _ in $(seq 10); do
    timeout 20 xdotool mousemove --window "$id" 700 752 click 1 key --clearmodifiers ctrl+a ctrl+c || true
    text="$(timeout 5 xclip -o -selection clipboard 2>/dev/null || true)"
    case "$text" in "Note: hello"*) break ;; esac
    sleep 1
  done
  case "$text" in "Note: hello"*) ;; *) fail "after the dictation the field holds '$text'" ;; esac
  echo "window test (voice): the field holds '$text'"
}

# Empties the clipboard. xclip stays behind to serve it until another program takes it, holding
# what it inherited: without its output sent elsewhere, a caller inside $(...) would wait for it.
clear_clipboard() { printf '' | timeout 5 xclip -i -selection clipboard >/dev/null 2>&1 || true; }
# The clipboard once a copy has reached it (a slow page takes a moment), or empty after 3 s.
read_clipboard() {  # read_clipboard [xclip's -t type]
  local text="" until=$((SECONDS + 3))
  while :; do
    text="$(timeout 5 xclip -o -selection clipboard ${1:+-t "$1"} 2>/dev/null || true)"
    [ -n "$text" ] || [ "$SECONDS" -ge "$until" ] && break
    sleep 0.1
  done
  printf '%s' "$text"
}
# The message field's text, read back through the clipboard.
# A page that does not answer copies nothing, so the clipboard is emptied first.
field_text() {
  clear_clipboard
  timeout 20 xdotool mousemove --window "$1" 700 752 click 1 key --clearmodifiers ctrl+a ctrl+c || true
  read_clipboard
}
# Whether the composer's field holds exactly "$2".
field_holds() { [ "$(field_text "$1")" = "$2" ]; }
# The page's text outside the field (a click beside the message list, or at "$2" "$3", select all, copy).
page_text() {
  clear_clipboard
  timeout 20 xdotool mousemove --window "$1" "${2:-1150}" "${3:-150}" click 1 key --clearmodifiers ctrl+a ctrl+c || true
  read_clipboard
}
# The same with a chat open: the click goes to the top bar, as beside the list a question's Copy
# button may be, whose copy could land after the page's.
chat_text() { page_text "$1" 1150 30; }
# Whether the page's text holds "$2".
page_says() { case "$(page_text "$1")" in *"$2"*) ;; *) return 1 ;; esac; }
now_ms() { date +%s%3N; }
contexts_after() { [ "$(grep -c "create context succeeded" "$log")" -gt "$1" ]; }

# The page's audio hung with the server that went away: the first press of the microphone loads
# the page again in a new web process, which keeps the text "$2".
page_loaded_again() {
  local id="$1" before="$2" text="" contexts
  contexts="$(grep -c "create context succeeded" "$log")"
  timeout 20 xdotool mousemove --window "$id" 700 752 click 1 key --clearmodifiers End Tab Return || true
  wait_for 30 logged "page restarted in a new web process window=main" || fail "the page's hung audio was not restarted"
  page_keeps_text "$id" "$contexts" "$before"
}

# The page loaded again in a new web process gets its model ready (after `contexts` contexts made
# so far) and its composer takes back `kept`, the text the old page held.
page_keeps_text() {
  local id="$1" contexts="$2" kept="$3"
  wait_for 120 contexts_after "$contexts" || fail "the page loaded again never got its model ready"
  wait_for 60 screen_settled || true
  wait_seconds 90 field_holds "$id" "$kept" ||
    fail "the page loaded again did not keep the text: it holds '$(field_text "$id")', not '$kept'"
}

# The composer's text as drawn (inside its field, left of its buttons), into the picture "$1".
draw_field() { import -window root -crop 660x22+396+742 +repage "$1" 2>/dev/null; }
# Whether the composer's text as drawn differs from the picture "$1" by more than a caret: the
# words a dictation's preview shows, seen without touching the page (a copy of the field loses its
# selection to every new preview while words keep coming).
field_drawn_otherwise() {
  local changed
  draw_field "$work/field-now.png" || return 1
  changed="$(compare -metric AE "$1" "$work/field-now.png" null: 2>&1 || true)"
  [ "${changed%% *}" -gt 100 ] 2>/dev/null
}
# Puts the caret at the end of the composer's text (a copy of the field leaves it all selected),
# draws the field into the picture "$2" once the screen has settled, and presses the microphone.
draw_field_and_dictate() {
  timeout 20 xdotool mousemove --window "$1" 700 752 click 1 key --clearmodifiers End || true
  wait_for 30 screen_settled || true
  draw_field "$2" || fail "the field could not be drawn from the screen"
  timeout 20 xdotool key --clearmodifiers Tab Return || true
}

# "Unplugged:" typed, a dictation started with the sentence playing over and over, so that it
# cannot end by itself, and once the preview shows words the sound server ends ("server") or the
# microphone goes from it ("source"). The dictation ends within a few seconds with the words
# heard inserted, the page says that the microphone went away and still takes typing; with the
# server or microphone back, a new dictation works.
voice_microphone_goes() {
  local id="$1" how="$2" text="" ended ended_at gone_at start tries=0
  type_into_composer "$id" "Unplugged:"
  while :; do
    ended="$(grep -c "voice run " "$log" || true)"
    draw_field_and_dictate "$id" "$work/field-before.png"
    wait_for 30 grep -q "microphone allowed window=main own_origin=true audio=true video=false" "$log" ||
      fail "the dictation never got the microphone"
    speak_on
    wait_seconds 60 field_drawn_otherwise "$work/field-before.png" ||
      fail "the dictation showed no words before the microphone went away (the field held '$(field_text "$id")')"
    # On a loaded machine the page may fall 2 s behind in delivering audio, which ends that
    # dictation with its error before the microphone goes: then it is tried again.
    runs_ended_after "$ended" || break
    tries=$((tries + 1))
    [ "$tries" -lt 3 ] || fail "every dictation ended before the microphone went away: $(grep "voice run " "$log" | tail -3)"
    speak_off
    echo "window test ($mode): a dictation ended before the microphone went away: $(grep "voice run " "$log" | tail -1)" >&2
  done
  start="$(now_ms)"
  if [ "$how" = server ]; then end_sound_server; else pull_microphone; fi
  wait_for 30 runs_ended_after "$ended" || fail "the dictation did not end within 30 s of the microphone going away"
  ended_at="$(now_ms)"
  grep "voice run " "$log" | tail -1 | grep -q "voice run ended characters=[1-9]" ||
    fail "the dictation's words were lost: $(grep "voice run " "$log" | tail -1)"
  # The view is gone once the field takes typing again: what is typed lands after the words.
  for _ in $(seq 60); do
    timeout 20 xdotool mousemove --window "$id" 700 752 click 1 key --clearmodifiers End type --delay 40 "!" || true
    text="$(field_text "$id")"
    case "$text" in "Unplugged: hello"*"!") break ;; esac
    sleep 0.5
  done
  gone_at="$(now_ms)"
  case "$text" in "Unplugged: hello"*"!") ;; *) fail "after the microphone went away the field holds '$text', not the words heard and what was typed after" ;; esac
  echo "window test ($mode): the run ended $((ended_at - start)) ms and the field took typing $((gone_at - start)) ms after the microphone went away; the field holds '$text'"
  # A busy page's copy can come after the clipboard's first reads: looked for again for a while.
  wait_seconds 30 page_says "$id" "The microphone disconnected." ||
    fail "the page did not say that the microphone went away: $(page_text "$id")"
  # The server or microphone comes back: a new dictation gets the microphone and its words.
  if [ "$how" = server ]; then restart_sound_server; else plug_microphone; fi
  ended="$(grep -c "voice run " "$log" || true)"
  local done="" before
  before="$(field_text "$id")"
  [ "$how" = server ] && page_loaded_again "$id" "$before"
  # The sentence plays until the preview shows its words; the dictation then ends by itself.
  for _ in $(seq 3); do
    draw_field_and_dictate "$id" "$work/field-before.png"
    speak_on
    wait_seconds 60 field_drawn_otherwise "$work/field-before.png" || true
    speak_off
    wait_for 120 runs_ended_after "$ended" || fail "the dictation after the microphone came back never ended: $(grep "voice run " "$log" | tail -2)"
    if grep "voice run " "$log" | tail -n +"$((ended + 1))" | grep -q "voice run ended characters=[1-9]"; then done=1; break; fi
    ended="$(grep -c "voice run " "$log" || true)"
  done
  [ -n "$done" ] || fail "no dictation transcribed anything after the microphone came back: $(grep "voice run " "$log" | tail -3)"
  for _ in $(seq 20); do
    text="$(field_text "$id")"
    [ "$text" != "$before" ] && case "$text" in "$before"*hello*) break ;; esac
    sleep 1
  done
  case "$text" in "$before"*hello*) ;; *) fail "after the microphone came back the dictation left '$text' (before it: '$before')" ;; esac
  echo "window test ($mode): after the microphone came back the field holds '$text'"
}

# The window starts without a sound server; "Late:" is typed, then the server with its microphone
# starts. The web view found no devices at its start, so the page is loaded again in a new web
# process, where the microphone is found and the text is still there; a dictation then works.
voice_late_server() {
  local id="$1" text="" ended contexts started_at found_at
  type_into_composer "$id" "Late:"
  contexts="$(grep -c "create context succeeded" "$log")"
  started_at="$(now_ms)"
  virtual_microphone
  wait_for 30 logged "page restarted in a new web process window=main" || fail "the sound server that started after the window was never found"
  found_at="$(now_ms)"
  page_keeps_text "$id" "$contexts" "Late:"
  echo "window test ($mode): the page was loaded again $((found_at - started_at)) ms after the sound server started"
  local done=""
  for _ in $(seq 3); do
    ended="$(grep -c "voice run " "$log" || true)"
    timeout 20 xdotool mousemove --window "$id" 700 752 click 1 key --clearmodifiers End Tab Return || true
    sleep 3
    : >"$work/speak"
    wait_for 120 runs_ended_after "$ended" || fail "the dictation with the late sound server never ended"
    if grep "voice run " "$log" | tail -n +"$((ended + 1))" | grep -q "voice run ended characters=[1-9]"; then done=1; break; fi
  done
  [ -n "$done" ] || fail "no dictation transcribed anything with the late sound server: $(grep "voice run " "$log" | tail -3)"
  for _ in $(seq 20); do
    text="$(field_text "$id")"
    case "$text" in "Late: hello"*) break ;; esac
    sleep 1
  done
  case "$text" in "Late: hello"*) ;; *) fail "after the dictation the field holds '$text'" ;; esac
}

# A chat stored before the start through the back end (same home, same keyring), with an inline
# image and a crafted one above the page's size limit in its reply.
seed_stored_chat() {
  node "$(dirname "$0")/seed_chat.mjs" "$program" >"$work/seed.txt" 2>&1 ||
    fail "the chat was not stored: $(cat "$work/seed.txt")"
}

# Whether a popup of the program (a context menu) is on the screen.
menu_shown() {
  local w
  for w in $(xwininfo -root -children | awk '/\("avno" "Avno"\)/ {print $1}'); do
    xwininfo -id "$w" | grep -q "Override Redirect State: yes" && xwininfo -id "$w" | grep -q "Map State: IsViewable" &&
      return 0
  done
  return 1
}
menu_gone() { ! menu_shown; }

# The stored chat opens as the newest. Its reply, as the page made it, comes out of the clipboard
# as HTML after select-all and copy: the small image is an image, the crafted one only its text.
# A right click opens the context menu on selected text and in the message field, where its Paste
# pastes, but not on plain text.
stored_chat() {
  local id="$1" html="" text=""
  wait_for 180 grep -q "create context succeeded" "$log" || fail "the chat model was never made ready"
  # The sources introduction opens once the model is ready; a user closes it with Escape.
  wait_for 60 screen_settled || true
  timeout 20 xdotool windowfocus --sync "$id" key --clearmodifiers Escape || true
  wait_for 30 screen_settled || true
  for _ in $(seq 10); do
    timeout 20 xdotool mousemove --window "$id" 1150 150 click 1 key --clearmodifiers ctrl+a ctrl+c || true
    html="$(timeout 5 xclip -o -selection clipboard -t text/html 2>/dev/null || true)"
    case "$html" in *"crafted picture"*) break ;; esac
    sleep 1
  done
  case "$html" in *'alt="dot" src="data:image/png;base64,iVBOR'*) ;; *) fail "the small inline image was not shown: $html" ;; esac
  case "$html" in *AAAAAAAAAAAAAAAA* | *'alt="crafted picture"'*) fail "the crafted image was handed to the image decoders" ;; esac
  case "$html" in *'>crafted picture<'*) ;; *) fail "the crafted image's text was not shown: $html" ;; esac
  # "crafted" in "And: crafted picture" (the reply's second line) selected with a double click.
  timeout 20 xdotool mousemove --window "$id" 400 268 click --repeat 2 1 || true
  sleep 0.5
  timeout 20 xdotool mousemove --window "$id" 400 268 click 3 || true
  wait_for 10 menu_shown || fail "a right click on selected text opened no context menu"
  timeout 20 xdotool key --clearmodifiers Escape || true
  wait_for 10 menu_gone || fail "the context menu did not close"
  # The same word, nothing selected.
  timeout 20 xdotool mousemove --window "$id" 1150 150 click 1 || true
  sleep 0.5
  timeout 20 xdotool mousemove --window "$id" 400 268 click 3 || true
  sleep 2
  menu_shown && fail "a right click on plain text opened a context menu"
  printf 'pasted from the menu' | timeout 5 xclip -i -selection clipboard || fail "the clipboard could not be set"
  timeout 20 xdotool mousemove --window "$id" 700 752 click 1 click 3 || true
  wait_for 10 menu_shown || fail "a right click in the message field opened no context menu"
  # Away from the menu, then its first item that can act in the empty field: Paste.
  timeout 20 xdotool mousemove --window "$id" 1100 300 key --clearmodifiers Down Return || true
  wait_for 10 menu_gone || fail "the context menu did not close"
  timeout 20 xdotool mousemove --window "$id" 700 752 click 1 key --clearmodifiers ctrl+a ctrl+c || true
  text="$(timeout 5 xclip -o -selection clipboard 2>/dev/null || true)"
  [ "$text" = "pasted from the menu" ] || fail "the context menu's Paste left '$text' in the message field"
}

# The chat store as the first start left it, and the count of the page's loads.
store_sum() { sha256sum "$XDG_DATA_HOME/io.orvi.avno/avno_llmchat_v2.db" 2>/dev/null; }
page_loads() { tail -n +"$((log_from + 1))" "$log" | grep -c "page loaded window=main own_origin=true" || true; }
loaded_more_than() { [ "$(page_loads)" -gt "$1" ]; }

# A start with the keyring locked: backend.log says so, the chat store stays as it was and no
# key is made in its place. Once the keyring is unlocked, F5 reloads the page, which opens the
# chat store with the key it kept; Ctrl+R reloads it once more.
locked_keyring_mended() {
  local id="$1" loads
  wait_for 60 logged "secure storage unavailable: the keyring is locked" ||
    fail "backend.log does not say that the keyring is locked: $(grep -i secure "$log")"
  logged "chat DB opened" && fail "the chat store was opened while the keyring was locked"
  [ "$(store_sum)" = "$first_store" ] || fail "the chat store changed while the keyring was locked"
  grep -q "Generating new local chat key" "$work/stdout" && fail "a new chat key was made while the keyring was locked"
  printf 'test-password' | env -u DISPLAY gnome-keyring-daemon --replace --unlock --components=secrets >/dev/null 2>&1 ||
    fail "the keyring could not be unlocked"
  wait_for 60 screen_settled || true
  loads="$(page_loads)"
  timeout 20 xdotool windowfocus --sync "$id" key --clearmodifiers F5 || true
  wait_for 60 loaded_more_than "$loads" || fail "F5 did not reload the page"
  wait_for 60 logged "chat DB opened" || fail "the page reloaded with the keyring unlocked did not open the chat store"
  wait_for 60 screen_settled || true
  loads="$(page_loads)"
  timeout 20 xdotool windowfocus --sync "$id" key --clearmodifiers ctrl+r || true
  wait_for 60 loaded_more_than "$loads" || fail "Ctrl+R did not reload the page"
}

# The page's HTML, as select-all and copy outside the field give it (the pictures waiting to be
# sent are images named by their alt text); the click goes to "$2" "$3" when a chat's messages
# could be there.
page_html() {
  clear_clipboard
  timeout 20 xdotool mousemove --window "$1" "${2:-1150}" "${3:-150}" click 1 key --clearmodifiers ctrl+a ctrl+c || true
  read_clipboard text/html
}
picture_waits() { case "$(page_html "$@")" in *'alt="holiday.jpg"'*) ;; *) return 1 ;; esac; }
# Another window of the program on the screen than the main one (GTK's file chooser). GTK keeps
# an unmapped window of its own beside the main one: only windows shown count.
second_window() { [ "$(xdotool search --onlyvisible --class avno 2>/dev/null | wc -l)" -gt 1 ]; }
no_second_window() { ! second_window; }
# The program's window on the screen other than the main one "$1" (the file chooser).
other_window() { xdotool search --onlyvisible --class avno 2>/dev/null | grep -vx "$1" | head -1; }
replies() { chat_rows "select count(*) from messages where sender = 'other'"; }
replies_above() { [ "$(replies)" -gt "$1" ] 2>/dev/null; }
# Attaches the picture "$2" with "Add photos" (the stop before the field) through GTK's file
# chooser, which takes a typed path; the page is read from its top bar, as pictures sent in the
# chat could be beside the list. On a busy machine the chooser may take the keys before it is
# ready and stay open: it is then closed and opened again (three tries).
attach_picture() {
  local id="$1" path="$2" chooser
  for _ in 1 2 3; do
    timeout 20 xdotool mousemove --window "$id" 700 752 click 1 key --clearmodifiers shift+Tab Return || true
    wait_for 30 second_window || fail "Add photos opened no file chooser"
    # Keys go to the window that has the focus: the chooser is given it once it is drawn.
    wait_for 60 screen_settled || true
    chooser="$(other_window "$id")"
    [ -n "$chooser" ] || fail "the file chooser is not on the screen"
    timeout 20 xdotool windowfocus --sync "$chooser" key --clearmodifiers ctrl+l || true
    wait_for 30 screen_settled || true
    timeout 20 xdotool type --delay 20 "$path" || true
    wait_for 30 screen_settled || true
    timeout 20 xdotool key --clearmodifiers Return || true
    # The location's completion may take the first Return; the chooser's Open button then takes it.
    wait_for 5 no_second_window || timeout 20 xdotool key --clearmodifiers Return || true
    if wait_for 10 no_second_window; then
      wait_seconds 60 picture_waits "$id" 1150 30 && return 0
      fail "the picture chosen does not wait above the field: $(page_html "$id" 1150 30)"
    fi
    echo "window test ($mode): the file chooser stayed open after the path was typed, opened again" >&2
    timeout 20 xdotool windowfocus --sync "$chooser" key --clearmodifiers Escape || true
    wait_for 30 no_second_window || fail "the file chooser did not close on Escape"
  done
  fail "the file chooser never took the typed path $path"
}
# A page that takes no reload key (the test export's) is reloaded by the window on F5, once WebKit
# gives the key back; the page is clicked first, as keys reach the page that a person clicked in.
# The page loaded again runs no checks (their marker goes first).
reloaded_by_window() {
  local id="$1" loads
  rm -f "$XDG_DATA_HOME/io.orvi.avno/avno_llmchat_attachments_v2/.window-test"
  loads="$(page_loads)"
  timeout 20 xdotool windowfocus --sync "$id" mousemove --window "$id" 600 400 click 1 key --clearmodifiers F5 || true
  wait_for 60 loaded_more_than "$loads" || fail "F5 did not reload a page that takes no reload key"
  logged "page reloaded by the window" || fail "the window did not reload the page that took no reload key itself"
}

# F5 keeps what the person was writing: a draft typed and a picture attached through GTK's file
# chooser are back in the field and above it once the page is loaded again, and the page, not the
# window, did the reload (so that a reply being written is stored first).
reloads_keep_all() {
  local id="$1" loads contexts
  local draft="A long message I spent five minutes writing"
  convert -size 96x64 "xc:#c03020" "png:$work/holiday.png" || fail "no picture to attach"
  type_into_composer "$id" "$draft"
  attach_picture "$id" "$work/holiday.png"
  loads="$(page_loads)"
  contexts="$(grep -c "create context succeeded" "$log")"
  timeout 20 xdotool windowfocus --sync "$id" key --clearmodifiers F5 || true
  wait_for 60 loaded_more_than "$loads" || fail "F5 did not reload the page"
  page_keeps_text "$id" "$contexts" "$draft"
  wait_seconds 60 picture_waits "$id" || fail "after F5 the picture no longer waits: $(page_html "$id")"
  logged "page reloaded by the window" && fail "the window reloaded the chat page itself instead of leaving it to the page"
  # Typed fast, with F5 (then Ctrl+R, then F5 twice, as a person does who finds the first press
  # slow) pressed at once after the last key: the keys on their way to the page when the window
  # took the reload key are kept too, and a reload key behind another one is no less a reload.
  local keys kept="$draft"
  for keys in F5 ctrl+r "F5 F5"; do
    loads="$(page_loads)"
    contexts="$(grep -c "create context succeeded" "$log")"
    # (xdotool's type takes every word after it as text: the keys are a command of their own.)
    # shellcheck disable=SC2086 # each key a word of its own
    timeout 20 xdotool windowfocus --sync "$id" mousemove --window "$id" 700 752 click 1 key --clearmodifiers End \
      type --delay 1 ", and my next question about kiwis ($keys)" && timeout 20 xdotool key --clearmodifiers $keys || true
    kept="$kept, and my next question about kiwis ($keys)"
    wait_for 60 loaded_more_than "$loads" || fail "$keys right after typing did not reload the page"
    page_keeps_text "$id" "$contexts" "$kept"
    echo "window test ($mode): $keys right after fast typing kept every key typed"
  done
  reload_asks_for_typed_task "$id" "$kept"
}

# What the keys give with the focus where it is: the focused field's text, or the page's.
focused_text() {
  clear_clipboard
  timeout 20 xdotool key --clearmodifiers ctrl+a ctrl+c || true
  read_clipboard
}
focused_text_has() { case "$(focused_text)" in *"$1"*) ;; *) return 1 ;; esac; }
# A task typed in To Do's editor: Ctrl+R asks first, in words, and Escape keeps the task in its
# field; F5 asks again, and Reload anyway (the second stop of the question) reloads the page, which
# keeps the draft "$2" and has added no task.
reload_asks_for_typed_task() {
  local id="$1" kept="$2" loads contexts
  timeout 20 xdotool windowfocus --sync "$id" mousemove --window "$id" 77 725 click 1 || true
  wait_for 30 screen_settled || true
  # "Add a task" has the focus once the list is open.
  timeout 20 xdotool key --clearmodifiers Return || true
  wait_for 30 screen_settled || true
  timeout 20 xdotool type --delay 40 "Renew the passport" || true
  wait_seconds 30 focused_text_has "Renew the passport" || fail "the task was not typed in To Do's editor: '$(focused_text)'"
  loads="$(page_loads)"
  timeout 20 xdotool key --clearmodifiers ctrl+r || true
  wait_seconds 30 focused_text_has 'What you typed in "Add a task" has not been saved, and a reload would lose it.' ||
    fail "Ctrl+R with a task typed did not ask first: '$(focused_text)'"
  [ "$(page_loads)" = "$loads" ] || fail "Ctrl+R reloaded the page over the task typed"
  timeout 20 xdotool key --clearmodifiers Escape || true
  wait_seconds 30 eval '[ "$(focused_text)" = "Renew the passport" ]' ||
    fail "after Escape the editor's field does not hold the task: '$(focused_text)'"
  timeout 20 xdotool key --clearmodifiers F5 || true
  wait_seconds 30 focused_text_has "Reload and lose what you typed?" || fail "F5 with a task typed did not ask first: '$(focused_text)'"
  contexts="$(grep -c "create context succeeded" "$log")"
  timeout 20 xdotool key --clearmodifiers Tab Tab Return || true
  wait_for 60 loaded_more_than "$loads" || fail "Reload anyway did not reload the page"
  page_keeps_text "$id" "$contexts" "$kept"
  [ "$(todo_rows)" = 0 ] || fail "a task was added by the reload"
  echo "window test ($mode): Ctrl+R and F5 asked before a reload over the task typed; Escape kept it, Reload anyway reloaded"
}

# The question "$2" typed and sent while the chat model is ready; waits until the page shows its
# reply being written: the looping model's words after the question, none of it stored yet.
question_with_reply_written() {
  local id="$1" question="$2" stored
  stored="$(replies)"
  type_into_composer "$id" "$question"
  timeout 20 xdotool key --clearmodifiers Return || true
  wait_for 60 has_rows "select 1 from messages where sender = 'self' and message_uuid not in
    (select parent_message_uuid from messages where parent_message_uuid is not null)" ||
    fail "Enter did not send '$question'"
  wait_seconds 120 reply_written_after "$id" "$question" || fail "the page never showed the reply to '$question' being written"
  [ "$(replies)" = "$stored" ] || fail "the reply to '$question' ended before it could be interrupted"
}
reply_written_after() { case "$(chat_text "$1")" in *"$2"*"la la la"*) ;; *) return 1 ;; esac; }
# How many of the looping model's words the page shows.
words_shown() { { chat_text "$1" | grep -ow la || true; } | wc -l; }
# Each question in the chat DB has one reply, stored as its child.
each_question_answered() {
  [ "$(chat_rows "select count(*) from messages u where u.sender = 'self' and (select count(*) from messages r
    where r.parent_message_uuid = u.message_uuid and r.sender = 'other') <> 1")" = 0 ] &&
    [ "$(replies)" = "$(chat_rows "select count(*) from messages where sender = 'self'")" ]
}
# The page loaded again shows the stored reply to "$2" as words, not as an interrupted one.
reply_shown_after() {
  local text
  text="$(chat_text "$1")"
  case "$text" in *"Response was interrupted"*) return 1 ;; *"$2"*"la la la"*) ;; *) return 1 ;; esac
}

# F5 while a reply is written, and Ctrl+R while a second one is: each time the page stores the
# reply as Stop stores it before it reloads (the window leaves the reload to the page), and the
# page loaded again shows it.
reply_reload() {
  local id="$1" loads contexts key question
  wait_for 180 grep -q "create context succeeded" "$log" || fail "the chat model was never made ready"
  db="$(sed -n 's/.*opening chat DB db=//p' "$log" | tail -1)"
  [ -n "$db" ] || fail "no chat DB path in the log"
  for key in F5 ctrl+r; do
    question="Tell me a long story ($key)"
    question_with_reply_written "$id" "$question"
    loads="$(page_loads)"
    contexts="$(grep -c "create context succeeded" "$log")"
    timeout 20 xdotool windowfocus --sync "$id" key --clearmodifiers "$key" || true
    wait_for 120 loaded_more_than "$loads" || fail "$key during a reply did not reload the page"
    wait_for 60 each_question_answered ||
      fail "$key during a reply did not store it: $(chat_rows "select sender, parent_message_uuid is not null from messages")"
    wait_for 120 contexts_after "$contexts" || fail "the page loaded again after $key never got its model ready"
    wait_seconds 120 reply_shown_after "$id" "$question" ||
      fail "the page loaded again after $key does not show the stored reply: $(chat_text "$id")"
    logged "page reloaded by the window" && fail "the window reloaded the chat page itself during a reply instead of leaving it to the page"
    echo "window test ($mode): $key during the reply to '$question' stored it, and the page loaded again shows it"
  done
  return 0
}

# The page looks for a microphone when its window gets the focus, and every 5 s: the focus goes
# away and back. It must not be loaded again for `ms` after `since` (the sound server's start),
# while the command after `what` (if any) still holds.
no_new_page_for() {  # no_new_page_for <window> <since> <ms> <what> [command...]
  local id="$1" since="$2" ms="$3" what="$4" root
  shift 4
  root="$(xwininfo -root | awk '/Window id:/ {print $4}')"
  timeout 20 xdotool windowfocus --sync "$root" sleep 0.5 windowfocus --sync "$id" || true
  while [ "$(($(now_ms) - since))" -lt "$ms" ]; do
    logged "page restarted in a new web process" &&
      fail "the page was loaded again $(($(now_ms) - since)) ms after the sound server started, $what"
    [ "$#" = 0 ] || "$@" || fail "it was no longer so $(($(now_ms) - since)) ms after the sound server started: $what"
    sleep 0.5
  done
}
no_reply_stored() { [ "$(replies)" = 0 ]; }

# The window starts without a sound server and with the looping model; a question is sent, and
# while its reply is written "Next:" is typed and the sound server with its microphone starts. The
# page is not loaded again while the reply goes on (a new web process would end it unsaved); once
# Stop stores the reply it is, and the new page has "Next:" in its field and shows the reply.
voice_late_server_during_reply() {
  local id="$1" question="Tell me a long story" contexts words started_at stopped_at restarted_at
  wait_for 180 grep -q "create context succeeded" "$log" || fail "the chat model was never made ready"
  db="$(sed -n 's/.*opening chat DB db=//p' "$log" | tail -1)"
  [ -n "$db" ] || fail "no chat DB path in the log"
  question_with_reply_written "$id" "$question"
  fill_field "$id" "Next:"
  contexts="$(grep -c "create context succeeded" "$log")"
  virtual_microphone
  started_at="$(now_ms)"
  words="$(words_shown "$id")"
  # Two more looks of the page besides the one at the focus, while the reply goes on.
  no_new_page_for "$id" "$started_at" 11000 "while the reply was written (none of it stored yet)" no_reply_stored
  [ "$(words_shown "$id")" -gt "$words" ] || fail "the reply did not go on while the sound server was there"
  logged "page restarted in a new web process" && fail "the page was loaded again while the reply was written"
  no_reply_stored || fail "the reply ended before the page could have been loaded again"
  # Stop is the next stop after the field while a reply is written (the microphone is off then).
  timeout 20 xdotool mousemove --window "$id" 700 752 click 1 key --clearmodifiers End Tab Return || true
  stopped_at="$(now_ms)"
  wait_for 60 each_question_answered || fail "Stop did not store the reply"
  wait_for 60 logged "page restarted in a new web process window=main" ||
    fail "the page was not loaded again in a new web process once the reply was stopped"
  restarted_at="$(now_ms)"
  page_keeps_text "$id" "$contexts" "Next:"
  wait_seconds 120 reply_shown_after "$id" "$question" ||
    fail "the page loaded again does not show the stopped reply: $(chat_text "$id")"
  echo "window test ($mode): no new page for $((stopped_at - started_at)) ms of the reply with the sound server there; one $((restarted_at - stopped_at)) ms after Stop, which kept 'Next:' and the reply"
}

# The window starts without a sound server; "Later:" is typed, To Do opened and a task typed in
# its editor, and the sound server with its microphone starts. The page is not loaded again while
# the editor or the list is open (a new page would lose them); once the task is added and the list
# closed it is, with "Later:" in the field.
voice_late_server_during_dialog() {
  local id="$1" contexts started_at closed_at restarted_at
  type_into_composer "$id" "Later:"
  timeout 20 xdotool windowfocus --sync "$id" mousemove --window "$id" 77 725 click 1 || true
  wait_for 30 screen_settled || true
  timeout 20 xdotool key --clearmodifiers Return || true
  wait_for 30 screen_settled || true
  timeout 20 xdotool type --delay 60 "Pay rent" || true
  wait_for 30 screen_settled || true
  contexts="$(grep -c "create context succeeded" "$log")"
  virtual_microphone
  started_at="$(now_ms)"
  no_new_page_for "$id" "$started_at" 11000 "while a task was typed in To Do"
  # Enter adds the task; the list stays open until Escape closes it.
  timeout 20 xdotool key --clearmodifiers Return || true
  wait_for 30 todo_rows_are 1 || fail "the task typed while the sound server started was not added: $(todo_rows) stored"
  sleep 6
  logged "page restarted in a new web process" && fail "the page was loaded again while the To Do list was open"
  timeout 20 xdotool key --clearmodifiers Escape || true
  closed_at="$(now_ms)"
  wait_for 60 logged "page restarted in a new web process window=main" ||
    fail "the page was not loaded again in a new web process once To Do was closed"
  restarted_at="$(now_ms)"
  page_keeps_text "$id" "$contexts" "Later:"
  echo "window test ($mode): no new page for $((closed_at - started_at)) ms while To Do was open; one $((restarted_at - closed_at)) ms after it closed, which kept 'Later:'"
}

# To Do, "Add a task", "Pay rent", the due date switched on and typed as digits: "12202026", Tab,
# "0900". WebKitGTK's field keeps the digits in the part that has the focus, so the time it makes
# is another one than meant: the line under the field says which, and a time that has passed is
# not stored on Enter but asked about (a second Enter keeps it).
todo_rows() { sqlite3 -readonly "$XDG_DATA_HOME/io.orvi.avno/avno_llmchat_v2.db" "select count(*) from todos" 2>/dev/null || echo 0; }
todo_rows_are() { [ "$(todo_rows)" = "$1" ]; }
todo_digits() {
  local id="$1" shown=""
  wait_for 60 screen_settled || true
  timeout 20 xdotool windowfocus --sync "$id" mousemove --window "$id" 77 725 click 1 || true
  wait_for 30 screen_settled || true
  timeout 20 xdotool key --clearmodifiers Return || true
  wait_for 30 screen_settled || true
  timeout 20 xdotool type --delay 60 "Pay rent" || true
  timeout 20 xdotool key --clearmodifiers Tab space Tab || true
  wait_for 30 screen_settled || true
  timeout 20 xdotool type --delay 120 "12202026" || true
  timeout 20 xdotool key --clearmodifiers Tab || true
  timeout 20 xdotool type --delay 120 "0900" || true
  wait_for 30 screen_settled || true
  # The line under the field, read back through the clipboard, then Enter in the field. Whether
  # the time it made has passed depends on the day the test runs: the editor then asks, grown by
  # its question, and stays at the middle of the window, so its lines move up (these are the
  # places of each).
  local stored told=""
  copied_at() {
    clear_clipboard
    timeout 20 xdotool mousemove --window "$id" "$1" "$2" click --repeat 3 1 key --clearmodifiers ctrl+c || true
    read_clipboard
  }
  shown="$(copied_at 458 500)"
  echo "window test (todo-digits): the editor says '$shown'"
  # The copy took the focus from the field: Shift+Tab from the line gives it back.
  timeout 20 xdotool key --clearmodifiers shift+Tab Return || true
  wait_for 30 screen_settled || true
  stored="$(todo_rows)"
  case "$shown" in
    "Due "*"(already passed)")
      [ "$stored" = 0 ] || fail "a due time that has passed was stored on Enter"
      told="$(copied_at 500 508)"
      [ "$told" = "This due time has already passed. Choose a later time, or press Add anyway to keep it." ] ||
        fail "the editor did not say that the due time has passed: '$told'"
      timeout 20 xdotool mousemove --window "$id" 813 591 click 1 || true
      wait_for 30 todo_rows_are 1 || fail "Add anyway did not keep the due time the person was told about"
      ;;
    "Due "*) wait_for 30 todo_rows_are 1 || fail "Enter did not store the task" ;;
    *)
      [ "$stored" = 0 ] || fail "the task was stored on Enter with a due time the editor never showed (the line read '$shown')"
      fail "the editor shows no line with the due time it will store (copied: '$shown')"
      ;;
  esac
}

# With no program for web addresses: About in the settings menu gives the address to open by
# hand. Save logs' chooser opens in the home folder, though the program was started elsewhere:
# Enter there saves the log under its proposed name in the home folder.
settings_menu() {
  timeout 20 xdotool windowfocus --sync "$1" mousemove --window "$1" 77 764 click 1 || true
  wait_for 30 screen_settled || true
}
copied_text() {
  clear_clipboard
  timeout 20 xdotool mousemove --window "$1" "$2" "$3" click --repeat 3 1 key --clearmodifiers ctrl+c || true
  read_clipboard
}
no_browser() {
  local id="$1" shown="" saved=""
  wait_for 60 screen_settled || true
  settings_menu "$id"
  [ -n "${AVNO_WINDOW_CALIBRATE:-}" ] && cp "$work/shot.png" "$AVNO_WINDOW_CALIBRATE-menu.png"
  timeout 20 xdotool mousemove --window "$id" 465 298 click 1 || true
  wait_for 30 screen_settled || true
  [ -n "${AVNO_WINDOW_CALIBRATE:-}" ] && cp "$work/shot.png" "$AVNO_WINDOW_CALIBRATE-about.png"
  wait_for 30 logged "navigation away\|opener" || true
  shown="$(copied_text "$id" 600 400)"
  echo "window test (no-browser): the dialog says '$shown'"
  case "$shown" in
    *"Open this address in a web browser: https://"*) ;;
    *) fail "About with no program for web addresses gave no address to open: '$shown'" ;;
  esac
  timeout 20 xdotool key --clearmodifiers Escape || true
  wait_for 30 screen_settled || true
  settings_menu "$id"
  timeout 20 xdotool mousemove --window "$id" 477 442 click 1 || true
  sleep 3
  [ -n "${AVNO_WINDOW_CALIBRATE:-}" ] && import -window root "$AVNO_WINDOW_CALIBRATE-save.png"
  timeout 20 xdotool key --clearmodifiers Return || true
  wait_for 30 eval 'ls "$HOME"/avno-web-logs-*.txt >/dev/null 2>&1' || true
  saved="$(ls "$HOME"/avno-web-logs-*.txt "$PWD"/avno-web-logs-*.txt 2>/dev/null || true)"
  case "$saved" in
    "$HOME"/avno-web-logs-*.txt) ;;
    *) fail "Save logs did not save in the home folder ($HOME) but: '$saved'" ;;
  esac
}

# The program's data and cache folders: every file and folder with its mode, size and time.
program_folders() {
  { find "$XDG_DATA_HOME/io.orvi.avno" "$XDG_CACHE_HOME/io.orvi.avno" -printf '%p %m %s %T@\n' 2>&1 || true; } | sort
}

# A start in a data home others can write: refused with the folder named and what to do, and
# nothing written in the data and cache folders.
refused_start() {
  local before status=0
  chmod 0777 "$XDG_DATA_HOME"
  before="$(program_folders)"
  timeout 120 "$launch" </dev/null >"$work/stdout" 2>"$work/stderr" || status=$?
  chmod 0755 "$XDG_DATA_HOME"
  [ "$status" -eq 101 ] || fail "a start in a data home others can write ended with status $status"
  grep -qF "Failed to setup app: the data folder $XDG_DATA_HOME/io.orvi.avno is not a private folder of this user: others can write \
$XDG_DATA_HOME (mode 0777); make it writable only by you: chmod o-w '$XDG_DATA_HOME'" "$work/stderr" ||
    fail "the refused start did not say what to change"
  [ "$(program_folders)" = "$before" ] ||
    fail "the refused start wrote in the folders it refused: $(diff <(echo "$before") <(program_folders) | head -20)"
}

refused_home() {
  refused_start
  session
  # The web processes may still write their caches as they end after the program.
  wait_for 30 none_running $started || fail "the web processes did not end after the program: $started"
  [ -n "$(find "$XDG_DATA_HOME/io.orvi.avno/webkit" -type f)" ] || fail "the ordinary start left no web view files to keep"
  refused_start
}

# shellcheck source=window_day.sh
[ "$mode" = day ] && . "$(dirname "$0")/window_day.sh"

# Whether the backend log has a line matching "$@" since this start.
logged() { tail -n +"$((log_from + 1))" "$log" 2>/dev/null | grep -q "$@"; }

session() {
  log_from="$(wc -l 2>/dev/null <"$log" || echo 0)"
  if [ "$keyring" = locked ]; then locked_keyring; else private_keyring; fi
  case "$mode" in voice | voice-server-ends | voice-microphone-pulled) install_voice_models; virtual_microphone ;; esac
  case "$mode" in voice-late-server | voice-late-server-during-reply | voice-late-server-during-dialog) install_voice_models ;; esac
  [ "$mode" = fixture ] && silent_microphone
  [ "$mode" = stored-chat ] && seed_stored_chat
  case "$mode" in first-chat | voice | voice-server-ends | voice-microphone-pulled | voice-late-server | voice-late-server-during-dialog | \
    stored-chat | reloads) install_fixture_model ;; esac
  case "$mode" in reply-reload | voice-late-server-during-reply) install_fixture_model slow-looping-chat ;; esac
  [ "$mode" != first-chat ] || [ -n "${AVNO_WINDOW_SHOT:-}" ] || fail "AVNO_WINDOW_SHOT names no place for the screenshot"
  "$launch" --page-console </dev/null >"$work/stdout" 2>"$work/stderr" &
  pid=$!
  wait_for 90 logged "front end ready window=main" || fail "the page never called the bridge"
  wait_for 10 web_processes_sandboxed || fail "a web process shares the program's mount namespace: $(for p in $(descendants "$pid"); do
    echo "$p $(cat "/proc/$p/comm") $(readlink "/proc/$p/ns/mnt")"; done)"
  started="$(descendants "$pid")"
  if [ -n "${GST_REGISTRY:-}" ]; then
    wait_for 10 web_processes_keep_persons_settings || fail "the web processes did not start with the person's settings: $(
      for p in $(descendants "$pid"); do echo "$p $(cat "/proc/$p/comm")" $(library_settings_of "$p"); done)"
  fi
  if [ "$mode" = fixture ]; then
    wait_for 60 test -s "$XDG_DATA_HOME/io.orvi.avno/avno_llmchat_attachments_v2/window-check.json" ||
      fail "the page's checks were not written"
    wait_for 30 grep -qx "https://example.invalid/elsewhere" "$work/opened.txt" || fail "the external address was not handed to the browser"
  elif [ "$keyring" != locked ]; then
    # With its chat key from the keyring the page opens the store and then gets the model ready.
    wait_for 60 logged "chat DB opened" || fail "the page never opened the chat store"
    wait_for 60 logged "init backend succeeded" || fail "the page never started the inference back end"
  fi
  # The window "main": 1200 by 800, and it cannot be made smaller than 960 by 640.
  local id
  id="$(xwininfo -root -tree | awk '/"Avno"/ && /1200x800/ {print $1; exit}')"
  [ -n "$id" ] || fail "no 1200x800 window named Avno: $(xwininfo -root -tree | grep -i avno)"
  xprop -id "$id" WM_NORMAL_HINTS | grep -q "minimum size: 960 by 640" || fail "no 960x640 minimum: $(xprop -id "$id" WM_NORMAL_HINTS)"
  # The program goes by its own name, whatever name it was started under.
  xprop -id "$id" WM_CLASS | grep -qF '"avno", "Avno"' || fail "the window's class is not the program's: $(xprop -id "$id" WM_CLASS)"
  [ "$mode" = fixture ] && reloaded_by_window "$id"
  [ "$mode" = first-chat ] && first_chat "$id"
  [ "$mode" = voice ] && voice_dictation "$id"
  [ "$mode" = voice-server-ends ] && voice_microphone_goes "$id" server
  [ "$mode" = voice-microphone-pulled ] && voice_microphone_goes "$id" source
  [ "$mode" = voice-late-server ] && voice_late_server "$id"
  [ "$mode" = stored-chat ] && stored_chat "$id"
  [ "$keyring" = locked ] && locked_keyring_mended "$id"
  [ "$mode" = todo-digits ] && todo_digits "$id"
  [ "$mode" = no-browser ] && no_browser "$id"
  [ "$mode" = reloads ] && reloads_keep_all "$id"
  [ "$mode" = reply-reload ] && reply_reload "$id"
  [ "$mode" = voice-late-server-during-reply ] && voice_late_server_during_reply "$id"
  [ "$mode" = voice-late-server-during-dialog ] && voice_late_server_during_dialog "$id"
  [ "$mode" = day ] && day_session "$id"
  screenshot_with_page
  # Closing the window ends the program as a user's close does; it must end well.
  timeout 20 "${AVNO_CLOSE_WINDOW:?the window closer (avno_close_window) is not named}" "$id" ||
    fail "the window could not be asked to close"
  local status=0 waited=0
  while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt 300 ]; do sleep 0.1; waited=$((waited + 1)); done
  kill -0 "$pid" 2>/dev/null && { kill -9 "$pid"; fail "the program did not end within 30 s of its window closing"; }
  wait "$pid" || status=$?
  pid=""
  [ "$status" -eq 0 ] || fail "the program ended with status $status after its window closed: $(tail -n 20 "$work/stderr")"
  kill "$bus_pid" 2>/dev/null || true
  bus_pid=""
  # The keyring ends after its bus; the next start's keyring must not meet it.
  wait_for 10 test ! -e "$XDG_RUNTIME_DIR/keyring/control" || true
  stop_audio
}

if [ "${3:-}" = --in-display ]; then
  trap '[ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null; stop_audio; [ "$mode" != day ] || stop_day' EXIT
  if [ "$mode" = program ]; then
    # Started twice through a link named after the data folder, as a package may name its
    # launcher: what the data folder holds after the first start is still there after the second.
    mkdir -p "$work/bin" && ln -sf "$program" "$work/bin/io.orvi.avno"
    launch="$work/bin/io.orvi.avno"
    session
    printf 'kept' >"$XDG_DATA_HOME/io.orvi.avno/placed-after-the-first-start"
    # The second start draws as on a desktop with a graphics driver: with GL compositing (still
    # Mesa's software renderer), whose shader cache must stay in the program's folders too.
    unset WEBKIT_DISABLE_COMPOSITING_MODE WEBKIT_DISABLE_DMABUF_RENDERER
    session
    [ "$(cat "$XDG_DATA_HOME/io.orvi.avno/placed-after-the-first-start" 2>&1)" = kept ] ||
      fail "a second start through a link named io.orvi.avno lost the data folder: $(find "$XDG_DATA_HOME" -maxdepth 2 | head -20)"
    # A third start where the person named GStreamer's registry and Mesa's shader cache: the
    # program keeps their folders, and its own copies are not made again.
    mkdir -p "$work/mine/shaders"
    export GST_REGISTRY="$work/mine/registry.bin" MESA_SHADER_CACHE_DIR="$work/mine/shaders"
    rm -rf "$XDG_CACHE_HOME/io.orvi.avno/gstreamer" "$XDG_CACHE_HOME/io.orvi.avno/mesa_shader_cache"
    session
    # The web processes may still write their caches as they end after the program.
    wait_for 30 none_running $started || fail "the web processes did not end after the program: $started"
    ours="$(find "$XDG_CACHE_HOME/io.orvi.avno/gstreamer" "$XDG_CACHE_HOME/io.orvi.avno/mesa_shader_cache" -type f 2>/dev/null || true)"
    [ -z "$ours" ] || fail "the program's own library folders were used over the person's: $ours"
    [ -s "$work/mine/registry.bin" ] && [ -n "$(find "$work/mine/shaders" -type f)" ] ||
      fail "GStreamer's registry or Mesa's shader cache was not kept where the person named it: $(find "$work/mine")"
    unset GST_REGISTRY MESA_SHADER_CACHE_DIR
  elif [ "$mode" = no-browser ]; then
    # No program opens web addresses (nor the system's browser), and the program is started from
    # a folder other than the home.
    rm -f "$XDG_CONFIG_HOME/mimeapps.list" "$XDG_DATA_HOME/applications/avno-test-browser.desktop"
    # The system's browsers are hidden by entries of the same name in the user's folder.
    for entry in /usr/share/applications/*.desktop /usr/local/share/applications/*.desktop; do
      if grep -qs "x-scheme-handler/http" "$entry"; then printf '[Desktop Entry]\nHidden=true\n' >"$XDG_DATA_HOME/applications/$(basename "$entry")"; fi
    done
    mkdir -p "$work/started-here"
    cd "$work/started-here"
    session
  elif [ "$mode" = keyring ]; then
    session
    first_store="$(store_sum)"
    [ -n "$first_store" ] || fail "the first start made no chat store: $(ls "$XDG_DATA_HOME/io.orvi.avno")"
    keyring=locked
    session
  elif [ "$mode" = day ]; then
    day
  elif [ "$mode" = refused-home ]; then
    refused_home
  else
    session
  fi
  exit 0
fi
# Without -noreset the server resets when its last client leaves, between the program's two
# starts, and a start that connects meanwhile finds no display.
xvfb-run -a -s "-screen 0 1280x900x24 -noreset" "$0" "$program" "$mode" --in-display "$work"

colors="$(convert "$work/shot.png" -format '%k' info:)"
[ "$colors" -gt 100 ] || fail "the screenshot shows no page ($colors colours)"
grep -q "page loaded window=main own_origin=true" "$log" || fail "the page did not load from the application's origin"
grep -q "page load failed" "$log" && fail "a page failed to load"
# Nothing the program wrote can be listed or read by another user.
loose="$(find "$XDG_DATA_HOME" "$XDG_CACHE_HOME" -mindepth 1 ! -path "$XDG_DATA_HOME/applications*" \
  \( \( -type d ! -perm 700 \) -o \( -type f ! -perm 600 \) \) | head -5)"
[ -z "$loose" ] || fail "not private to the user: $(for f in $loose; do stat -c '%a %n' "$f"; done)"
# Nothing is left outside the program's folders: a library's own files (the speech runtime's
# device identifier and event store, GStreamer's plugin registry, a cache) would show here. Not the
# program's: what the test keeps in the home (its files at the top, the test browser, the folder
# named after the fixture's launch name), the session's keyring and sound server, and the desktop
# session's entries in the runtime folder (the accessibility and settings buses, and WebKit's
# notes on its sandboxed processes for the desktop portal, which live in memory until logout).
# A file the person saved or picked through the desktop's chooser is listed in the desktop's recent
# files, and the chooser keeps its own settings in the desktop's settings store and GTK's folder.
recent="$work/none" chooser_settings="$work/none" chooser_folder="$work/none"
case "$mode" in no-browser | reloads | day) recent="$XDG_DATA_HOME/recently-used.xbel" chooser_settings="$XDG_CONFIG_HOME/dconf" chooser_folder="$XDG_CONFIG_HOME/gtk-3.0" ;; esac
outside="$({
  find "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR" -mindepth 1 \( \
    -path "$XDG_DATA_HOME/io.orvi.avno" -o -path "$XDG_CACHE_HOME/io.orvi.avno" -o -path "$XDG_CONFIG_HOME/io.orvi.avno" -o \
    -path "$XDG_STATE_HOME/io.orvi.avno" -o -path "$XDG_RUNTIME_DIR/io.orvi.avno" -o \
    -path "$XDG_DATA_HOME/applications" -o -path "$XDG_CONFIG_HOME/mimeapps.list" -o -path "${foreign:-$work/none}" -o -path "$recent" -o -path "$chooser_settings" -o -path "$chooser_folder" -o \
    -path "$XDG_DATA_HOME/keyrings" -o -path "$XDG_RUNTIME_DIR/keyring" -o -path "$XDG_CONFIG_HOME/pulse" -o \
    -path "$XDG_RUNTIME_DIR/pulse" -o -path "$XDG_RUNTIME_DIR/at-spi" -o -path "$XDG_RUNTIME_DIR/dbus-1" -o \
    -path "$XDG_RUNTIME_DIR/dconf" -o -path "$XDG_RUNTIME_DIR/webkitgtk" -o -path "$XDG_RUNTIME_DIR/.flatpak" \) -prune -o -print
  find "$work" -mindepth 1 -maxdepth 1 -name '.*'
} | head -20)"
[ -z "$outside" ] || fail "left outside the program's folders: $outside"
if [ "$mode" = voice ] || [ "$mode" = voice-server-ends ] || [ "$mode" = voice-microphone-pulled ] || [ "$mode" = voice-late-server ] ||
  [ "$mode" = voice-late-server-during-reply ] || [ "$mode" = voice-late-server-during-dialog ]; then
  grep -q "media capture refused" "$log" && fail "the window refused a capture request: $(grep "media capture refused" "$log")"
fi

if [ "$mode" = fixture ]; then
  checks="$(cat "$XDG_DATA_HOME/io.orvi.avno/avno_llmchat_attachments_v2/window-check.json")"
  for expected in '"shell":true' '"inlineBlocked":true' '"idleCallbacks":true' '"systemInfo":{"platform":"linux"' '"aclStatus":400' \
    '"aclRefusal":"Command plugin:process|exit not allowed by ACL"' '"rawRoundTrip":"bytes through the window"' \
    '"mkdir":200' '"notesRefused":"forbidden path:' '"oversizedStatus":413' '"documentWritten":200' \
    '"documentOpened":200' '"programRefused":"Not allowed to open path' '"imageCopyWritten":200' \
    '"frameMicrophone":"frame microphone: NotAllowedError"' '"frameDuringDictation":"frame microphone: NotAllowedError"' \
    '"captureDuringDictation":"granted"' '"heldCaptureAfterDictation":"ended"' \
    '"captureDuringEndingDictation":"granted"' '"heldCaptureAfterEndingDictation":"ended"' \
    '"captureDuringStoppedDictation":"granted"' '"captureAfterOwnStop":"ended"'; do
    case "$checks" in *"$expected"*) ;; *) fail "the page saw $checks; missing $expected" ;; esac
  done
  # Calls count what their bodies hold until they are answered: the page held the model permit
  # while two generations waited for it, and a body over the joint limit, as text or as the values
  # it parses into, was refused.
  for expected in '"queuedAnswers":["Model context not loaded","Model context not loaded"]' '"pendingLimitStatus":413' \
    '"pendingLimitRefusal":"the calls in progress would carry more than 134217728 bytes' '"parsedLimitStatus":413' \
    '"parsedLimitRefusal":"the calls in progress would carry more than 134217728 bytes' \
    '"afterPendingAnswer":{"message":"Model context not loaded"'; do
    case "$checks" in *"$expected"*) ;; *) fail "the page saw $checks; missing $expected" ;; esac
  done
  grep -qx "https://example.invalid/elsewhere" "$work/opened.txt" || fail "opened: $(cat "$work/opened.txt")"
  # The web view's folders of the upgraded installation moved into the private folders (whose
  # modes the check above saw), and the page's storage is kept there.
  [ ! -e "$legacy_web_data" ] && [ ! -e "$legacy_web_cache" ] ||
    fail "the web view's old folders are still there: $(ls -ld "$legacy_web_data" "$legacy_web_cache" 2>&1)"
  [ "$(cat "$XDG_DATA_HOME/io.orvi.avno/webkit/localstorage/from-an-earlier-version" 2>&1)" = "page settings" ] &&
    [ -f "$XDG_CACHE_HOME/io.orvi.avno/webkit/WebKitCache/entry" ] ||
    fail "the web view's old data was not moved: $(find "$XDG_DATA_HOME" "$XDG_CACHE_HOME" | head -40)"
  [ "$(cat "$foreign/localstorage/their-settings" 2>&1)" = theirs ] ||
    fail "the folder named after the program's launch name was taken: $(find "$foreign" "$XDG_DATA_HOME/io.orvi.avno/webkit" | head -20)"
  [ -f "$XDG_DATA_HOME/io.orvi.avno/webkit/localstorage/avno_localhost_0.localstorage" ] ||
    fail "the page's local storage was not kept in the private data folder: $(find "$XDG_DATA_HOME" | head -40)"
  [ "$(sort -u "$work/opened-umask.txt")" = 0022 ] ||
    fail "the browser did not start under the user's umask 0022: $(cat "$work/opened-umask.txt")"
  # Nor with what the program set for its own libraries (the test's environment has neither).
  [ "$(sort -u "$work/opened-env.txt")" = "unset unset" ] ||
    fail "the browser started with the program's library settings: $(cat "$work/opened-env.txt")"
  grep -qxE "(file://)?$XDG_RUNTIME_DIR/io.orvi.avno/open-documents/window-document.txt" "$work/opened.txt" ||
    fail "the document was not opened from the private temporary folder: $(cat "$work/opened.txt")"
  left="$(find "$work" -name 'window-document.txt')"
  [ -z "$left" ] || fail "the opened document is still on disk after the exit: $left"
  left="$(find "$work" -name '*.jpg')"
  [ -z "$left" ] || fail "a picture copied for the model is still on disk after the exit: $left"
  grep -q "refused a call from outside the application's pages" "$log" || fail "a call from another origin was not refused"
  # The microphone went to the page once during each of its three dictations, and the end of the
  # first two (one stopped by the page, one ending by itself) stopped the capture the page held on
  # to. WebKit remembers the grant, so the capture after a dictation may not be asked for again:
  # it is refused, or stopped as it starts, and logged either way.
  [ "$(grep -c "microphone allowed" "$log")" = 3 ] || fail "the microphone was allowed other than once a dictation: $(grep microphone "$log")"
  [ "$(grep -c "microphone capture stopped as the dictation ended window=main" "$log")" -ge 2 ] ||
    fail "the end of a dictation did not stop the capture: $(grep microphone "$log")"
  case "$checks" in *'"captureAfterDictation":"refused: '* | *'"captureAfterDictation":"ended"'*) ;;
    *) fail "a capture after the dictation got the microphone: $checks" ;; esac
  grep -qE "microphone (refused|capture stopped) without an active dictation window=main" "$log" ||
    fail "the capture after the dictation was not logged: $(grep microphone "$log")"
  # After the page's own stop, the capture started without asking, and the window stopped it.
  grep -q "microphone capture stopped without an active dictation window=main" "$log" ||
    fail "the capture that started without a dictation was not stopped: $(grep microphone "$log")"
  grep -q "navigation away from the application opened externally scheme=https" "$log" ||
    fail "the navigation away was not turned into an external open"
fi
echo "window test ($mode): ok, $colors colours on screen"
