# A day in the real window, sourced by window_test.sh for its mode "day": a model download that
# breaks off, a start after it, the download resumed, a full disk and the sound server coming
# and going. Nothing typed or picked is lost, and nothing reaches the network but the downloads
# the person started.

host_pid=""
sampler_pid=""
day_start=0
data="$XDG_DATA_HOME/io.orvi.avno"
stop_day() {
  [ -n "$sampler_pid" ] && kill "$sampler_pid" 2>/dev/null || true
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null || true
  sampler_pid=""
  host_pid=""
}
requests_seen() { wc -l <"$work/host/requests" 2>/dev/null || echo 0; }
requests_since() { tail -n +"$(($1 + 1))" "$work/host/requests" 2>/dev/null || true; }

# The model host on loopback whose transfers break off at half the file until it is mended;
# its address and the pins of its fixture model go to the program.
start_model_host() {
  mkdir -p "$work/host"
  : >"$work/host/requests"
  node "$(dirname "$0")/resumable_model_host.mjs" "$work/host" >"$work/host.log" 2>&1 &
  host_pid=$!
  wait_for 30 test -s "$work/host/env" || fail "the model host did not start: $(cat "$work/host.log")"
  local name value
  while IFS='=' read -r name value; do export "$name=$value"; done <"$work/host/env"
  host_port="${AVNO_MODEL_HOST_URL##*:}"
}

# The program's sockets, sampled while it runs: each socket's far end (hex, as the kernel lists
# it) with the process's name, for every connected TCP socket and every UDP one with a peer.
sockets_of() {
  local p inodes
  for p in "$pid" $(descendants "$pid"); do
    inodes="$(find "/proc/$p/fd" -lname 'socket:*' -printf '%l\n' 2>/dev/null | sed 's/socket:\[\(.*\)\]/\1/' | sort -u | paste -sd' ')"
    [ -n "$inodes" ] || continue
    cat "/proc/$p/net/tcp" "/proc/$p/net/tcp6" "/proc/$p/net/udp" "/proc/$p/net/udp6" 2>/dev/null |
      awk -v inodes=" $inodes " -v comm="$(cat "/proc/$p/comm" 2>/dev/null)" \
        'index(inodes, " " $10 " ") && $3 !~ /^0+:0000$/ {print comm, $3}'
  done
}
# In its own process: the program is the child of this shell named as the program is.
sample_sockets() {
  local shell="$1" name
  name="$(basename "$program" | cut -c1-15)"
  while :; do
    for pid in $(pgrep -P "$shell" -x "$name"); do sockets_of >>"$work/sockets" 2>/dev/null; done
    sleep 0.3
  done
}

# The gate's Download button, pressed with the mouse, and the page's text outside the field.
press_download() { timeout 20 xdotool windowfocus --sync "$1" mousemove --window "$1" "$download_x" "$download_y" click 1 || true; }
download_x=565
download_y=465
dialog_says() { [ "$(copied_text "$1" "$2" "$3")" = "$4" ]; }
# The chat model's partial file, wherever the asset store stages it.
temp_bytes() {
  local partial
  partial="$(find "$data/assets" -path "*/$(basename "$(dirname "$model_path")")/$(basename "$model_path").tmp" 2>/dev/null | head -1)"
  stat -c %s "${partial:-$work/none}" 2>/dev/null || echo 0
}
# The shown size: the pinned sizes less the bytes on disk, as the gate rounds them (KB here).
remaining_label() {
  local left=$(($(cat "$work/host/preset-bytes") - $(temp_bytes)))
  echo "Approx. $(((left + 512) / 1024)) KB"
}

# Start 1: no chat model. Download on the gate; the host breaks the transfer off, the page says
# so in words, and the bytes that came stay on disk.
day_broken_download() {
  local id="$1"
  wait_for 60 screen_settled || true
  [ -n "${AVNO_WINDOW_CALIBRATE:-}" ] && cp "$work/shot.png" "$AVNO_WINDOW_CALIBRATE-gate.png"
  wait_seconds 60 page_says "$id" "Download to begin using the Chat" || fail "no model gate: $(page_text "$id")"
  page_says "$id" "$(remaining_label)" || fail "the gate does not show the preset's size ($(remaining_label)): $(page_text "$id")"
  [ "$(requests_seen)" = 0 ] || fail "the start asked the model host before Download was pressed: $(cat "$work/host/requests")"
  press_download "$id"
  wait_for 60 test -s "$work/host/requests" || fail "Download sent no request to the model host"
  wait_seconds 120 page_says "$id" "The connection to the download server failed." || fail "the page did not say that the download broke off: $(page_text "$id")"
  [ "$(temp_bytes)" -gt 0 ] || fail "the partial file was not kept: $(find "$data/assets" -type f)"
  # The card shows what is still to download, not a word about loading.
  wait_seconds 60 page_says "$id" "$(remaining_label)" || fail "the gate does not show the size still to download ($(remaining_label)) after the failure: $(page_text "$id")"
  partial="$(temp_bytes)"
  pressed="$(requests_seen)"
  timeout 20 xdotool key --clearmodifiers Escape || true
}

# Start 2 (the same home): nothing is asked of the host before anything is pressed; the gate shows
# what is still to download. Download resumes from the bytes on disk and completes.
day_resumed_download() {
  local id="$1" label
  wait_for 60 screen_settled || true
  label="$(remaining_label)"
  wait_seconds 60 page_says "$id" "$label" || fail "the gate does not show the size still to download ($label): $(page_text "$id")"
  [ "$(requests_seen)" = "$pressed" ] || fail "the start asked the model host before Download was pressed: $(requests_since "$pressed")"
  [ "$(temp_bytes)" = "$partial" ] || fail "the partial file changed at the start: $(temp_bytes) bytes, not $partial"
  : >"$work/host/mended"
  press_download "$id"
  wait_for 180 grep -q "create context succeeded" "$log" || fail "the resumed download never gave a model: $(requests_since "$pressed")"
  # The model file is the one the first press asked for first.
  requests_since "$pressed" | grep -qxF "GET $(awk 'NR == 1 {print $2}' "$work/host/requests") bytes=$partial-" ||
    fail "the download did not resume from the $partial bytes on disk: $(requests_since "$pressed")"
}

# The text and the picture the person left: in the field and waiting above it.
draft_and_picture_kept() {
  local id="$1" want="$2"
  wait_seconds 60 field_holds "$id" "$want" || fail "$3: the field holds '$(field_text "$id")', not '$want'"
  # Read from the top bar: the pictures sent in the chat open a preview when clicked.
  wait_seconds 60 picture_waits "$id" 1150 30 || fail "$3: the picture no longer waits: $(page_html "$id" 1150 30)"
}

free_bytes() { df --output=avail -B1 "$data" | tail -1 | tr -d ' '; }
fill_disk() {
  dd if=/dev/zero of="$data/filler" bs=64K 2>/dev/null || true
  # What dd could not place in whole blocks.
  head -c 1M /dev/zero >>"$data/filler" 2>/dev/null || true
  chmod 600 "$data/filler"
  [ "$(free_bytes)" = 0 ] || fail "the data folder's file system still has $(free_bytes) bytes free"
}
sent_messages() { chat_rows "select count(*) from messages where sender = 'self'"; }
sent_above() { [ "$(sent_messages)" -gt "$1" ] 2>/dev/null; }

# A full disk: the message sent is refused in words, its text stays in the field and its picture
# waits; with space again the same send stores it with its picture, and the reply comes. The first
# round opens the chat (which cannot be made on the full disk), the second asks in it.
full_disk_round() {
  local id="$1" draft="$2" sent replies_before
  type_into_composer "$id" "$draft"
  attach_picture "$id" "$work/holiday.png"
  sent="$(sent_messages)"
  replies_before="$(replies)"
  fill_disk
  timeout 20 xdotool mousemove --window "$id" 700 752 click 1 key --clearmodifiers End Return || true
  # The dialog in the middle of the window: its words, then its title, copied where they show.
  wait_seconds 60 dialog_says "$id" 590 392 "The disk is full, so your message could not be saved. Free up some space, then send it again." ||
    fail "a send on a full disk was not refused in words: '$(copied_text "$id" 590 392)'"
  dialog_says "$id" 544 330 "Message not saved" || fail "the refusal has not its title: '$(copied_text "$id" 544 330)'"
  [ "$(sent_messages)" = "$sent" ] || fail "a message was stored on a full disk"
  timeout 20 xdotool mousemove --window "$id" 600 468 click 1 || true
  wait_for 30 screen_settled || true
  draft_and_picture_kept "$id" "$draft" "after the refused send"
  rm -f "$data/filler"
  timeout 20 xdotool mousemove --window "$id" 700 752 click 1 key --clearmodifiers End Return || true
  wait_for 60 sent_above "$sent" || fail "the message was not stored once there was space: $(page_text "$id")"
  [ "$(chat_rows "select coalesce(length(attachments), 0) > 2 from messages where sender = 'self' order by created_at desc limit 1")" = 1 ] ||
    fail "the message was stored without its picture: $(chat_rows "select attachments from messages where sender = 'self'")"
  wait_for 240 replies_above "$replies_before" || fail "the reply to the stored message never came"
}
day_full_disk() {
  db="$(sed -n 's/.*opening chat DB db=//p' "$log" | tail -1)"
  [ -n "$db" ] || fail "no chat DB path in the log"
  convert -size 96x64 "xc:#c03020" "png:$work/holiday.png" || fail "no picture to attach"
  full_disk_round "$1" "A question for a full disk"
  full_disk_round "$1" "Another question as the disk fills again"
}

# The sound server starts after the window: the page is loaded again and the draft and its picture
# are back. The server ends and comes back, and the microphone is pressed: a page loaded again
# keeps both too.
day_sound_server() {
  local id="$1" draft="Written before the sound came" contexts restarts
  # A new chat (the pen above the list of chats), whose page has nothing to click on by mistake.
  timeout 20 xdotool mousemove --window "$id" 228 36 click 1 || true
  wait_for 60 screen_settled || true
  type_into_composer "$id" "$draft"
  attach_picture "$id" "$work/holiday.png"
  contexts="$(grep -c "create context succeeded" "$log")"
  silent_microphone
  wait_for 60 logged "page restarted in a new web process window=main" || fail "the sound server that started after the window was never found"
  page_keeps_text "$id" "$contexts" "$draft"
  draft_and_picture_kept "$id" "$draft" "after the sound server came"
  end_sound_server
  silent_microphone
  contexts="$(grep -c "create context succeeded" "$log")"
  restarts="$(grep -c "page restarted in a new web process window=main" "$log" || true)"
  timeout 20 xdotool mousemove --window "$id" 700 752 click 1 key --clearmodifiers End Tab Return || true
  if wait_for 30 restarted_more_than "$restarts"; then
    echo "window test (day): the microphone pressed after the sound server came back loaded the page again"
    page_keeps_text "$id" "$contexts" "$draft"
  fi
  timeout 20 xdotool key --clearmodifiers Escape || true
  wait_for 30 screen_settled || true
  draft_and_picture_kept "$id" "$draft" "after the sound server came back"
}

day_session() {
  case "$day_start" in
    1) day_broken_download "$1" ;;
    2) day_resumed_download "$1"; day_full_disk "$1"; day_sound_server "$1" ;;
  esac
}

# The program's sockets reached the model host or nothing, and the host received only what the
# two presses of Download asked for.
day_network_checks() {
  local port_hex elsewhere
  port_hex="$(printf '%04X' "$host_port")"
  elsewhere="$(awk -v p=":$port_hex" '!($2 ~ /^(0100007F|0000000000000000FFFF00000100007F|00000000000000000000000001000000)/ && substr($2, length($2) - 4) == p)' \
    "$work/sockets" 2>/dev/null | sort -u)"
  [ -z "$elsewhere" ] || fail "the program connected elsewhere than the model host: $elsewhere"
  echo "window test (day): the model host received:"
  sed 's/^/  /' "$work/host/requests"
  echo "window test (day): $(grep -c ":$port_hex\$" "$work/sockets" 2>/dev/null) samples of the program's sockets to the model host, none elsewhere"
  # Each press: the probes of the preset's two files, then their transfers. The first breaks off
  # in the model file (its retries resume from the bytes kept); the second resumes from them.
  local model mmproj first second
  model="$(awk 'NR == 1 {print $2}' "$work/host/requests")"
  mmproj="$(awk 'NR == 2 {print $2}' "$work/host/requests")"
  first="$(printf 'HEAD %s -\nHEAD %s -\nGET %s -\n' "$model" "$mmproj" "$model")"
  while [ "$(printf '%s\n' "$first" | wc -l)" -lt "$pressed" ]; do first="$(printf '%s\nGET %s bytes=%s-' "$first" "$model" "$partial")"; done
  second="$(printf 'HEAD %s -\nHEAD %s -\nGET %s bytes=%s-\nGET %s -' "$model" "$mmproj" "$model" "$partial" "$mmproj")"
  [ "$(cat "$work/host/requests")" = "$(printf '%s\n%s' "$first" "$second")" ] ||
    fail "the model host received other requests than the two downloads pressed (first $first, then $second)"
}

# The data folder on a small file system of its own, private to the user as the folder is; the
# model host; the fixture embedding model (the chat model is left to download). Two starts.
day() {
  mkdir -p "$data"
  mount -t tmpfs -o size=64m,mode=0700 tmpfs "$data" || fail "no small file system for the data folder"
  start_model_host
  [ "$(requests_seen)" = 0 ] || fail "the host was asked before the program started"
  node "$(dirname "$0")/install_fixture_model.mjs" "$program" --embedding >"$work/install.txt" 2>&1 ||
    fail "the fixture embedding model was not installed: $(cat "$work/install.txt")"
  model_path="$(tail -1 "$work/install.txt")"
  [ "$(requests_seen)" = 0 ] || fail "the back end asked the model host unasked: $(cat "$work/host/requests")"
  sample_sockets "$$" &
  sampler_pid=$!
  day_start=1
  session
  day_start=2
  session
  stop_day
  day_network_checks
}
