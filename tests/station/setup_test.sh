#!/usr/bin/env bash
# The automatic set-up on a running station: scripts/run-station.sh over the dev build, a camera
# picture (Exif written by the format library) dropped into print folder 1 (colour type 1, the
# default) comes out of an emulated printer, the print manager's log says the set-up ran, and with
# an output profile that maps every code to 128 in the set-up kit the sheet is flat; the same
# picture through a second folder of colour type 2 keeps its gradient. Folders of colour types 0
# and 3 on the same root print one sheet each: every colour type a folder may be given starts.
#
# What the printer is given is flat to the last value, but the sheet is not quite: the printer's
# own smear control (QEL-Corvo) prints the first row at a fixed tone, lets its per-column memories
# settle over the first rows, leaves the outer two columns of each row unsmoothed and the last row
# unwritten. So the print image the manager saved is checked for flatness, the sheet is checked
# over the paper (the overlap around it is printed past the paper's edge), and the set-up's print
# image printed again without the set-up must give the same sheet: what remains is the printer's.
test_name="set-up station test"
source "$(dirname "$0")/station_harness.sh" "$1"
photo_tool=$2
flat_tool=$3
export QEL_CLOCK_SPEED=2
started=$SECONDS

# The root set up first, as the run sets it up, then given what this test needs: enabled print
# folders of colour types 2, 0 and 3, and the flat output profile in place of the kit's.
"$build/bin/qel-station-setup" --root "$root" --model QEL-Corvo >/dev/null ||
  fail "qel-station-setup did not set up $root"
profile=$root/pressdeck/Param/Profiles/Output/sRGB10_8.prf
[[ -f $profile ]] || fail "qel-station-setup did not copy the set-up kit ($profile)"
"$flat_tool" "$profile" 128 || fail "station_flat_profile did not write $profile"
reg() { "$build/bin/qel-reg" --root "$root" "$@" >/dev/null || fail "qel-reg $*"; }
key='HKLM\SOFTWARE\KESTOVAN\Pressdeck\SpoolInfo'
reg set "$key\\SpoolInfo1" ColorType dword 1
# Each print image is kept as Pressdeck/Log/<time>.bmp.
reg set "$key" Debug1 dword 1
# Print folder n (<root>/print<n>) enabled with colour type $2, as the settings program writes it.
add_folder() {
  local folder="$key\\SpoolInfo$1" name id
  mkdir -p "$root/print$1"
  reg set "$folder" Folder sz "$root/print$1"
  for name in ColorType:$2 EnableResize:1 PrinterPrintMode:0 CheckEnable:1; do
    reg set "$folder" "${name%%:*}" dword "${name##*:}"
  done
  reg set "$folder" CurrentPrinter sz QEL-Corvo
  reg set "$folder" CurrentPaperSize sz 4x6
  for id in 0 1 2 3 4 5 6 7; do reg set "$folder" "UsePrinterID$id" dword 1; done
}
add_folder 2 2
add_folder 3 0
add_folder 4 3

convert -size 2400x1600 gradient:navy-orange -depth 8 "ppm:$work/photo.ppm" ||
  fail "ImageMagick did not make the picture"
"$photo_tool" "$work/photo.ppm" "$work/camera.jpg" 1 || fail "station_photo did not write the picture"

start_station
prints=$root/run/usb/prints
sheets() { compgen -G "$prints/*/print-*.preview.png" | wc -l; }
# Each sheet's spread of values over all channels (0 to 255), of the whole picture or of a part
# (an ImageMagick geometry).
spread() { convert "$1" ${2:+-crop "$2"} -format '%[fx:255*standard_deviation]' info:; }
newest_sheet() { ls -t "$prints"/*/print-*.preview.png | head -n 1; }
images() { compgen -G "$root/Pressdeck/Log/*.bmp" | wc -l; }
newest_image() { ls -t "$root"/Pressdeck/Log/*.bmp | head -n 1; }
# The paper of a 4x6 sheet of QEL-Corvo: 1800 x 1200 inside an overlap of 16 and 14 pixels.
paper=1800x1200+16+14

# Copies a picture into a print folder and waits for its sheet, the n-th of the test; prints the
# sheet's path.
print_sheet() {
  local picture=$1 into=$2 n=$3 what=$4 sheet
  cp "$picture" "$into"
  wait_until 300 history_at_least "$n" || fail "$what was not printed: $(status_counts)"
  wait_until 60 bash -c "(( \$(compgen -G '$prints/*/print-*.preview.png' | wc -l) >= $n ))" ||
    fail "sheet $n of $what did not appear in $prints"
  sheet=$(newest_sheet)
  wait_until 60 identify "$sheet" >/dev/null 2>&1 || fail "the sheet $sheet is not a PNG picture"
  echo "$sheet"
}

auto=$(print_sheet "$work/camera.jpg" "$root/print/auto.jpg" 1 "the colour type 1 picture")
(($(images) == 1)) || fail "the print manager did not keep the print image in $root/Pressdeck/Log"
cp "$(newest_image)" "$work/auto-print.bmp"
plain=$(print_sheet "$work/camera.jpg" "$root/print2/plain.jpg" 2 "the colour type 2 picture")
# The set-up's print image once more, through the folder without set-up: the printer's own sheet
# of that image.
again=$(print_sheet "$work/auto-print.bmp" "$root/print2/again.bmp" 3 "the print image again")
print_sheet "$work/camera.jpg" "$root/print3/none.jpg" 4 "the colour type 0 picture" >/dev/null
print_sheet "$work/camera.jpg" "$root/print4/three.jpg" 5 "the colour type 3 picture" >/dev/null
(($(sheets) == 5)) || fail "$(sheets) sheets for five pictures"

log=$(grep -rl "ColorType : Dsc(On)(Zy)" "$root/Pressdeck/Log" 2>/dev/null | head -n 1 || true)
[[ -n $log ]] || fail "the print manager's log does not show the automatic set-up"
! grep -rq "needs the set-up front end" "$root/Pressdeck/Log" ||
  fail "the print manager's log says the set-up front end is missing"
image=$(spread "$work/auto-print.bmp")
flat=$(spread "$auto" $paper)
whole=$(spread "$auto")
gradient=$(spread "$plain")
# Root mean square of the difference of the two sheets, 0 to 255.
differ=$(compare -metric RMSE "$auto" "$again" null: 2>&1 | sed -E 's/.*\(([0-9.e+-]+)\).*/\1/')
differ=$(awk -v d="$differ" 'BEGIN { print d * 255 }')
echo "set-up station test: spreads: print image $image, sheet $whole (paper $flat); colour type 2" \
  "sheet $gradient; the print image printed again differs by $differ"
awk -v g="$gradient" 'BEGIN { exit !(g > 20) }' ||
  fail "the colour type 2 sheet lost its gradient (spread $gradient)"
awk -v f="$image" 'BEGIN { exit !(f < 2) }' ||
  fail "the set-up's print image is not flat (spread $image): the output profile was not used"
awk -v f="$flat" 'BEGIN { exit !(f < 2) }' ||
  fail "the set-up sheet is not flat on the paper (spread $flat)"
awk -v d="$differ" 'BEGIN { exit !(d < 1) }' ||
  fail "the set-up sheet is not the printer's own sheet of its print image (difference $differ)"

stop_station || fail "run-station.sh did not stop on SIGTERM"
echo "set-up station test: printed with and without the set-up, and with colour types 0 and 3," \
  "in $((SECONDS - started)) s"
