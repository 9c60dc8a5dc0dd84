#!/usr/bin/env bash
# The real librarian on a virtual display, driven as a user drives it: the splash closes
# by itself, the tabs switch, the menu answers the keyboard, and a ticked loop is imported
# into a folder as a WAV file. Screenshots of every step are kept.
#   librarian.sh <program> <work dir> [<device host>]
# Without a device host the librarian runs in demo mode. With one (the test tree's
# zvk-emulated-device) it runs on its real Linux backend, through libusb, against the
# simulated device with the demo's loops behind the host's emulated usbfs, and the
# imported file must hold exactly the device's audio.
# The import folder is the user's Music folder, where the folder dialog opens when no
# folder was chosen before, so that Return in the dialog chooses it.
set -euo pipefail
program=$(realpath "$1") work=$(realpath -m "$2") host=${3:+$(realpath "$3")}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=x11-session.sh
. "$here/x11-session.sh"

rm -rf "$work"
shots=$work/screenshots
mkdir -p "$shots"
x11_isolate_user "$work"
folder=$HOME/Music
mkdir -p "$folder"
x11_start "$work"

# Settings of this run: a firmware server that refuses at once instead of a lookup on the
# network.
mkdir -p "$XDG_CONFIG_HOME/ZVK"
cat >"$XDG_CONFIG_HOME/ZVK/ZVK7210.conf" <<EOF
[updates]
firmwareHost=127.0.0.1:9
EOF

# A converted file that a run ended by a signal left behind; the next run deletes it.
converted=$XDG_RUNTIME_DIR/com.zvk.7210
mkdir -m 700 "$converted"
echo left >"$converted/0F2A6B4C-1D3E-4F50-8A9B-C0D1E2F30415.wav"

report=$work/device.json
# The librarian prints "shown <ns>" once its main window has first been painted.
export ZVK7210_REPORT_SHOWN=1
if [ -n "$host" ]; then
  ZVK_LOG_STDERR=1 x11_launch "$work/librarian.log" "$host" --demo-loops --report "$report" -- "$program"
  main_title='ZVK7210'
else
  ZVK7210_DEVICE=simulated ZVK_LOG_STDERR=1 x11_launch "$work/librarian.log" "$program"
  main_title='ZVK7210 .*Demo'
fi

# Layout of the main window, in its own coordinates.
import_tab=(92 36)
export_tab=(236 36)
menu_button=(764 36)
slot2_checkbox=(65 146) # import slot 2: row at y 128, check box 30 px in
import_button=(720 528)
menu_region=232x228+548+0
slot2_row=370x30+20+130 # number, check box, name and length of import slot 2
slot6_row=370x30+20+290 # the same of slot 6, which the demo leaves empty
slot1_box=24x24+53+93
slot2_box=24x24+53+133
resting_place=(600 640) # over no control, so nothing shows a hover look

# Pixels that differ between two pictures, or between two regions of them.
pixels_differing() {
  local pixels
  pixels=$(compare -metric AE -fuzz 2% "$1" "$2" null: 2>&1 || true)
  echo "${pixels%%.*}"
}
region_pixels_differing() {
  convert "$1" -crop "$2" +repage "$work/region-a.png"
  convert "$3" -crop "$4" +repage "$work/region-b.png"
  pixels_differing "$work/region-a.png" "$work/region-b.png"
}
region_differs() {
  region_pixels_differing "$1" "$menu_region" "$2" "$menu_region"
}

# What the pictures must show before the run goes on. An empty row differs from another
# in its number only (some 40 pixels); a loop's name and length add hundreds.
slot2_has_loop() { [ "$(region_pixels_differing "$1" "$slot2_row" "$1" "$slot6_row")" -gt 200 ]; }
export_tab_shown() { [ "$(pixels_differing "$shots/02-import-tab.png" "$1")" -gt 2000 ]; }
import_tab_shown() { [ "$(pixels_differing "$shots/03-export-tab.png" "$1")" -gt 2000 ]; }
menu_open() { [ "$(region_differs "$shots/04-import-tab-again.png" "$1")" -gt 2000 ]; }
menu_closed() { [ "$(region_differs "$shots/04-import-tab-again.png" "$1")" -lt 200 ]; }
entry_highlighted() { [ "$(region_differs "$shots/07-menu-opened-by-f10.png" "$1")" -gt 1000 ]; }
slot2_ticked() {
  [ "$(region_pixels_differing "$shots/04-import-tab-again.png" "$slot2_row" "$1" "$slot2_row")" -gt 2000 ]
}
slot2_unticked() { [ "$(region_pixels_differing "$1" "$slot1_box" "$1" "$slot2_box")" -lt 50 ]; }

echo "== splash"
x11_wait_log '^shown [0-9]+$'
splash=$(x11_wait_window "About ZVK7210")
x11_shot "$splash" "$shots/01-splash.png"
x11_wait_gone "About ZVK7210"
main=$(x11_wait_window "$main_title")
# The simulated device's loops reach the rows with its first status read.
x11_shot_until "$main" "$shots/02-import-tab.png" 60 slot2_has_loop || x11_fail "the device's loops never reached the rows"

echo "== tabs"
x11_click "$main" "${export_tab[@]}"
x11_shot_until "$main" "$shots/03-export-tab.png" 60 export_tab_shown || x11_fail "the export tab looks like the import tab"
x11_click "$main" "${import_tab[@]}"
xdotool mousemove --window "$main" "${resting_place[@]}"
x11_shot_until "$main" "$shots/04-import-tab-again.png" 60 import_tab_shown || x11_fail "the import tab did not come back"

echo "== menu"
x11_click "$main" "${menu_button[@]}"
x11_shot_until "$main" "$shots/05-menu-open.png" 60 menu_open || x11_fail "the menu did not open"
x11_keys "$main" Escape
xdotool mousemove --window "$main" "${resting_place[@]}"
x11_shot_until "$main" "$shots/06-menu-closed-by-escape.png" 60 menu_closed || x11_fail "Escape did not close the menu"

# From the keyboard alone: F10 opens the menu, Down highlights the first entry, "About...",
# and Return chooses it.
x11_keys "$main" F10
x11_shot_until "$main" "$shots/07-menu-opened-by-f10.png" 60 menu_open || x11_fail "F10 did not open the menu"
x11_keys "$main" Down
x11_shot_until "$main" "$shots/07b-menu-about-highlighted.png" 60 entry_highlighted ||
  x11_fail "Down highlighted no entry of the menu"
x11_keys "$main" Return
about=$(x11_wait_window "About ZVK7210")
x11_shot "$about" "$shots/08-about-from-menu.png"
# The splash closes itself 1.5 s after it opens; opened from the menu, the window stays.
# Nothing marks a close that does not come, so this one wait is on the clock: longer
# than the splash lasts.
sleep 2
xdotool search --onlyvisible --name "^About ZVK7210\$" >/dev/null || x11_fail "the About window closed by itself"
x11_keys "$about" Escape
x11_wait_gone "About ZVK7210"

echo "== import"
x11_click "$main" "${slot2_checkbox[@]}"
x11_shot_until "$main" "$shots/09-slot-2-ticked.png" 60 slot2_ticked || x11_fail "slot 2 did not get ticked"
x11_click "$main" "${import_button[@]}"
chooser=$(x11_wait_window "Find Directory")
x11_shot "$chooser" "$shots/09b-folder-dialog.png"
x11_keys "$chooser" Return
wave="$folder/Loop 2.wav"
for _ in $(seq 1200); do
  # The file is written atomically: once it is there, it is whole.
  [ -f "$wave" ] && break
  x11_program_running || x11_fail "the librarian stopped during the import"
  sleep 0.1
done
[ -f "$wave" ] || x11_fail "no \"Loop 2.wav\" in the import folder: $(ls -A "$folder")"
# The import has ended when its progress window closes, after every loop was written.
x11_wait_gone "7210 Import"
[ "$(ls -A "$folder")" = "Loop 2.wav" ] || x11_fail "the import folder holds more than the one loop: $(ls -A "$folder")"
x11_shot_until "$main" "$shots/10-after-import.png" 60 slot2_unticked || x11_fail "slot 2 stayed ticked after the import"

python3 - "$wave" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
riff, riff_size, wave, fmt, fmt_size, audio_format, channels, rate, byte_rate, block, bits, tag, data_size = \
    struct.unpack("<4sI4s4sIHHIIHH4sI", data[:44])
checks = {
    "RIFF header": (riff, wave, fmt, tag) == (b"RIFF", b"WAVE", b"fmt ", b"data"),
    "RIFF size": riff_size == len(data) - 8,
    "PCM, stereo, 44100 Hz, 24 bit": (fmt_size, audio_format, channels, rate, bits) == (16, 1, 2, 44100, 24),
    "byte rate and frame size": (byte_rate, block) == (44100 * 6, 6),
    "data size": data_size == len(data) - 44 and data_size > 0 and data_size % 6 == 0,
    "audible": any(data[44:44 + 6 * 4410]),
    # Slot 2 of the demo device holds 4 seconds, as its row shows (0:04): the whole loop came.
    "length": data_size == 4 * 44100 * 6,
}
failed = [name for name, ok in checks.items() if not ok]
if failed:
    sys.exit("e2e: Loop 2.wav: wrong " + ", ".join(failed))
print(f"e2e: Loop 2.wav: {data_size // 6} frames of 24-bit stereo at 44100 Hz")
EOF

x11_program_running || x11_fail "the librarian stopped"
[ -z "$(find "$converted" -name '*.wav')" ] || x11_fail "a converted file of an earlier run is still there"

echo "== SIGTERM"
# A logout ends the program with SIGTERM: it quits as from its window, with exit status 0.
kill -TERM "$X11_PROGRAM_PID"
status=0
wait "$X11_PROGRAM_PID" || status=$?
X11_PROGRAM_PID=
[ "$status" -eq 0 ] || x11_fail "the librarian ended with status $status on SIGTERM"
grep -q "SIGNAL 15 :: QUIT" "$work/librarian.log" || x11_fail "no quit on SIGTERM in the log"

if [ -n "$host" ]; then
  echo "== the device behind the Linux backend"
  ! grep -q "^emulated usbfs:" "$work/librarian.log" ||
    x11_fail "the kernel would have refused calls: $(sed -n '/^emulated usbfs:/,$p' "$work/librarian.log")"
  python3 - "$wave" "$report" <<'EOF'
import json, sys
audio = open(sys.argv[1], "rb").read()[44:]
slot = json.load(open(sys.argv[2]))["slots"]["2"]
digest = 0xcbf29ce484222325
for byte in audio:
    digest = ((digest ^ byte) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
if (len(audio), f"{digest:016x}") != (slot["bytes"], slot["fnv1a64"]):
    sys.exit("e2e: Loop 2.wav does not hold the audio of the device's slot 2")
print("e2e: Loop 2.wav holds the audio of the device's slot 2")
EOF
fi
echo "e2e: screenshots in $shots"
