#!/usr/bin/env bash
# Acceptance: fifty camera pictures of mixed sizes and orientations (ImageMagick pictures, their
# Exif written by the format library) copied into the print folder in bursts of ten, the next
# burst while the last one prints, on the station scripts/run-station.sh starts by default (two
# emulated QEL-Corvo printers). No job is lost: every picture is printed once, the copies are spread
# over both printers, the history holds all fifty and the spool list is empty at the end.
test_name="acceptance test"
source "$(dirname "$0")/station_harness.sh" "$1"
photo_tool=$2
export QEL_CLOCK_SPEED=2
started=$SECONDS

# Ten pictures, landscape and portrait, small to large; each is dropped five times under
# different Exif orientations (1, 6, 8 and 3 turn it by 0, 90, 270 and 180 degrees).
sizes=(2400x1600 1600x2400 1800x1200 1200x1800 1024x768 768x1024 2048x1536 1536x2048 640x480 3000x2000)
orientations=(1 6 8 3 1)
mkdir -p "$work/pictures" "$work/photos"
for i in "${!sizes[@]}"; do
  convert -seed "$((i + 1))" -size 160x120 plasma:fractal -blur 0x1 -resize "${sizes[i]}!" -depth 8 \
    "ppm:$work/pictures/$i.ppm" || fail "ImageMagick did not make picture $i"
done
start_station
folder=$root/print
photos=()
for burst in 1 2 3 4 5; do
  # Made while the last burst prints.
  for i in "${!sizes[@]}"; do
    name=photo-$burst-$i.jpg
    "$photo_tool" "$work/pictures/$i.ppm" "$work/photos/$name" "${orientations[burst - 1]}" ||
      fail "station_photo did not write $name"
    photos+=("$name")
  done
  for i in "${!sizes[@]}"; do cp "$work/photos/photo-$burst-$i.jpg" "$folder/"; done
  # The next burst once the print manager took this one in (spool list and history together).
  taken_in() {
    local counts
    read -r -a counts <<<"$(status_counts)"
    ((${#counts[@]} == 3 && counts[0] + counts[1] >= burst * 10))
  }
  wait_until 300 taken_in || fail "burst $burst was not taken in: $(status_counts)"
  echo "acceptance test: burst $burst taken in ($(status_counts)) after $((SECONDS - started)) s"
done
wait_until 900 history_at_least 50 || fail "not every picture was printed: $(status_counts)"

status=$(station_status)
read -r -a counts <<<"$(status_counts)"
[[ ${counts[*]} == "0 50 50" ]] ||
  fail "spool, history jobs and sheets are ${counts[*]}, not 0 50 50: $status"
for name in "${photos[@]}"; do
  n=$(grep -c "^  $name .*Print completion" <<<"$status" || true)
  [[ $n == 1 ]] || fail "$name is $n times in the history as printed: $status"
done
folder_empty() { [[ -z $(ls -A "$folder") ]]; }
wait_until 60 folder_empty || fail "the print folder still holds $(ls -A "$folder")"

# Each printer made sheets, fifty in all, each a readable 4x6 print. The emulator encodes its
# pictures on a thread of its own after the sheet is reported, so the last ones may still be
# on their way when the history is complete.
prints=$root/run/usb/prints
previews_written() { (($(compgen -G "$prints/*/print-*.preview.png" | wc -l) >= 50)); }
wait_until 120 previews_written || true  # the count below says what is missing
total=0
for dir in "$prints"/*/; do
  n=$(compgen -G "$dir/print-*.preview.png" | wc -l)
  ((n > 0)) || fail "the printer of $dir printed nothing"
  total=$((total + n))
done
(($(ls -d "$prints"/*/ | wc -l) == 2)) || fail "the sheets are not from two printers: $(ls "$prints")"
((total == 50)) || fail "the printers made $total sheets, not 50"
for png in "$prints"/*/print-*.preview.png; do
  size=$(identify -format '%wx%h' "$png") || fail "$png is not a PNG picture"
  [[ $size == 1832x1228 ]] || fail "$png is $size, not the 4x6 print size 1832x1228"
done

stop_station || fail "run-station.sh did not stop on SIGTERM"
echo "acceptance test: 50 photos printed over two printers in $((SECONDS - started)) s"
