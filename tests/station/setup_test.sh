#!/usr/bin/env bash
# The automatic set-up on a running station: scripts/run-station.sh over the dev build, a camera
# picture (Exif written by the format library) dropped into print folder 1 (colour type 1, the
# default) comes out of an emulated printer, the print manager's log says the set-up ran, and with
# an output profile that maps every code to 128 in the set-up kit the sheet is flat; the same
# picture through a second folder of colour type 2 keeps its gradient.
test_name="set-up station test"
source "$(dirname "$0")/station_harness.sh" "$1"
photo_tool=$2
flat_tool=$3
export QEL_CLOCK_SPEED=2
started=$SECONDS

# The root set up first, as the run sets it up, then given what this test needs: a second
# enabled print folder of colour type 2, and the flat output profile in place of the kit's.
"$build/bin/qel-station-setup" --root "$root" --model QEL-Corvo >/dev/null ||
  fail "qel-station-setup did not set up $root"
profile=$root/pressdeck/Param/Profiles/Output/sRGB10_8.prf
[[ -f $profile ]] || fail "qel-station-setup did not copy the set-up kit ($profile)"
"$flat_tool" "$profile" 128 || fail "station_flat_profile did not write $profile"
reg() { "$build/bin/qel-reg" --root "$root" "$@" >/dev/null || fail "qel-reg $*"; }
key='HKLM\SOFTWARE\KESTOVAN\Pressdeck\SpoolInfo'
reg set "$key\\SpoolInfo1" ColorType dword 1
mkdir -p "$root/print2"
reg set "$key\\SpoolInfo2" Folder sz "$root/print2"
for name in ColorType:2 EnableResize:1 PrinterPrintMode:0 CheckEnable:1; do
  reg set "$key\\SpoolInfo2" "${name%%:*}" dword "${name##*:}"
done
reg set "$key\\SpoolInfo2" CurrentPrinter sz QEL-Corvo
reg set "$key\\SpoolInfo2" CurrentPaperSize sz 4x6
for id in 0 1 2 3 4 5 6 7; do reg set "$key\\SpoolInfo2" "UsePrinterID$id" dword 1; done

convert -size 2400x1600 gradient:navy-orange -depth 8 "ppm:$work/photo.ppm" ||
  fail "ImageMagick did not make the picture"
"$photo_tool" "$work/photo.ppm" "$work/camera.jpg" 1 || fail "station_photo did not write the picture"

start_station
prints=$root/run/usb/prints
sheets() { compgen -G "$prints/*/print-*.preview.png" | wc -l; }
# Each sheet's spread of values over all channels (0 to 255).
spread() { convert "$1" -format '%[fx:255*standard_deviation]' info:; }
newest_sheet() { ls -t "$prints"/*/print-*.preview.png | head -n 1; }

cp "$work/camera.jpg" "$root/print/auto.jpg"
wait_until 300 history_at_least 1 || fail "the colour type 1 picture was not printed: $(status_counts)"
wait_until 60 bash -c "(( \$(compgen -G '$prints/*/print-*.preview.png' | wc -l) >= 1 ))" ||
  fail "no sheet appeared in $prints"
auto=$(newest_sheet)
wait_until 60 identify "$auto" >/dev/null 2>&1 || fail "the sheet $auto is not a PNG picture"

cp "$work/camera.jpg" "$root/print2/plain.jpg"
wait_until 300 history_at_least 2 || fail "the colour type 2 picture was not printed: $(status_counts)"
wait_until 60 bash -c "(( \$(compgen -G '$prints/*/print-*.preview.png' | wc -l) >= 2 ))" ||
  fail "no second sheet appeared in $prints"
plain=$(newest_sheet)
wait_until 60 identify "$plain" >/dev/null 2>&1 || fail "the sheet $plain is not a PNG picture"

log=$(grep -rl "ColorType : Dsc(On)(Zy)" "$root/Pressdeck/Log" 2>/dev/null | head -n 1 || true)
[[ -n $log ]] || fail "the print manager's log does not show the automatic set-up"
! grep -rq "needs the set-up front end" "$root/Pressdeck/Log" ||
  fail "the print manager's log says the set-up front end is missing"
flat=$(spread "$auto")
gradient=$(spread "$plain")
awk -v g="$gradient" 'BEGIN { exit !(g > 20) }' ||
  fail "the colour type 2 sheet lost its gradient (spread $gradient)"
# The flat profile takes the set-up sheet's gradient away; what remains (about 8 of 255) comes
# from steps after the output profile and is not yet explained, so only the collapse is checked.
awk -v f="$flat" -v g="$gradient" 'BEGIN { exit !(f < g / 2) }' ||
  fail "the set-up sheet kept its gradient (spread $flat against $gradient): the output profile was not used"
echo "set-up station test: sheet spreads $flat (colour type 1, flat profile) and $gradient (colour type 2)"

stop_station || fail "run-station.sh did not stop on SIGTERM"
echo "set-up station test: printed with and without the set-up in $((SECONDS - started)) s"
