#!/usr/bin/env bash
# The run command as a person uses it: scripts/run-station.sh --headless over the dev build
# reaches "ready", a picture copied into the print folder comes out of an emulated printer as a
# sheet of the paper's print size showing the picture, the job is in the history and the folder
# is empty again; Ctrl-C (SIGTERM) stops everything it started.
test_name="run-station test"
source "$(dirname "$0")/station_harness.sh" "$1"
export QEL_CLOCK_SPEED=2
started=$SECONDS

start_station
folder=$root/print
prints=$root/run/usb/prints
grep -q "drop pictures (jpg (baseline), tif, bmp) into $folder" "$work/run-station.out" ||
  fail "run-station.sh does not say where to drop pictures and which"

# Every printer the default run starts is one the print folder prints on: both are in the print
# manager's slots and neither is in error (the slots without a printer say so).
printer_rows() { station_status | sed -n '/^Printers$/,/^$/p' | grep "QEL-Corvo" || true; }
two_healthy_printers() {
  local rows
  rows=$(printer_rows)
  (($(grep -c . <<<"$rows") == 2)) && ! grep -q " error" <<<"$rows"
}
wait_until 60 two_healthy_printers || fail "the default run does not show two healthy printers: $(printer_rows)"

# A plain JPEG (no Exif), with shapes that show which way round it printed, copied as a person
# copies it.
convert -size 2400x1600 gradient:navy-orange -fill white -draw "circle 700,600 700,800" \
  -fill black -draw "rectangle 1300,900 1800,1200" -swirl 40 -quality 92 "$work/photo.jpg"
cp "$work/photo.jpg" "$folder/"

sheet() { compgen -G "$prints/*/print-*.preview.png" | head -n 1; }
wait_until 300 history_at_least 1 || fail "the picture was not printed: $(status_counts)"
wait_until 60 bash -c "[[ -n \$(compgen -G '$prints/*/print-*.preview.png') ]]" ||
  fail "no sheet appeared in $prints"
png=$(sheet)
wait_until 60 identify "$png" >/dev/null 2>&1 || fail "the sheet $png is not a PNG picture"

# The 4x6 paper of the QEL-Corvo with its overlaps.
size=$(identify -format '%wx%h' "$png")
[[ $size == 1832x1228 ]] || fail "the sheet is $size, not the 4x6 print size 1832x1228"
# The picture itself, centred without scaling and the right way round: the sheet, scaled down,
# correlates with the picture's middle (the printer's tone table changes its tones, not its
# shapes), the half-turned middle does not.
ncc() { compare -metric NCC "$1" "$2" null: 2>&1 || true; }
convert "$png" -resize 150x100! "$work/sheet.png"
convert "$work/photo.jpg" -gravity center -crop 1832x1228+0+0 +repage -resize 150x100! \
  "$work/picture.png"
convert "$work/picture.png" -rotate 180 "$work/turned.png"
same=$(ncc "$work/sheet.png" "$work/picture.png")
turned=$(ncc "$work/sheet.png" "$work/turned.png")
awk -v s="$same" -v t="$turned" 'BEGIN { exit !(s > 0.95 && t < s - 0.1) }' ||
  fail "the sheet does not show the picture (correlation $same, half-turned $turned)"

status=$(station_status)
grep -q "photo.jpg .*Print completion" <<<"$status" || fail "the history lacks the job: $status"
folder_empty() { [[ -z $(ls -A "$folder") ]]; }
wait_until 60 folder_empty || fail "the print folder still holds $(ls -A "$folder")"

stop_station || fail "run-station.sh did not stop on SIGTERM"
grep -q "^run-station: stopped$" "$work/run-station.out" || fail "run-station.sh did not say it stopped"
grep -q "Print manager: not running" <<<"$(station_status)" || fail "the print manager still runs"
echo "run-station test: ready, printed and stopped in $((SECONDS - started)) s"
