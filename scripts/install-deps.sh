#!/usr/bin/env bash
# Installs every Debian package that the build and the tests need; with --bench also the
# yardsticks that only the benchmarks use. Idempotent: it runs apt-get update and apt-get
# install only when a package is missing.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build ccache pkg-config
  clang libclang-rt-14-dev                   # libFuzzer targets
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev                             # the registry
  libjpeg62-turbo-dev libjpeg-turbo-progs    # libjpeg 6b API; cjpeg/djpeg as test oracles
  libtiff-dev libtiff-tools                  # TIFF; tiffinfo/tiffdump as test oracles
  libpng-dev                                 # the printer emulator's output pictures
  libcups2-dev libcupsimage2-dev             # the raster filter
  cups-daemon cups-client                    # a private print server for the CUPS road test
  cups-filters                               # photos and PDF pages into CUPS raster, as any CUPS
                                             # client's jobs arrive (the CUPS road test)
  qt6-base-dev                               # dialog programs
  fonts-dejavu-core                          # fixed dialog fonts: stable dialog units and screenshots
  fonts-wqy-zenhei                           # Japanese and Chinese glyphs of the dialogs' string tables
  systemd                                    # systemd-analyze: the units' sandbox check
  libimage-exiftool-perl                     # Exif test oracle
  imagemagick                                # BMP test oracle
  libvips-tools                              # vips resize: the scaling benchmark's yardstick
  libvips-dev                                # vips_sharpen: the sharpening benchmark's yardstick (benchmark only)
  python3                                    # the architecture-page and layer checks, run by tests
  locales                                    # a decimal-comma locale for the C-locale tests (below)
  desktop-base plasma-workspace-wallpapers   # face-free real photos: the face trainer's negatives
  ukui-wallpapers                            # and the shipped face models' no-false-face test
)
case ${1:-} in
  --bench)
    # The LBP face cascade: the frontal-face scan benchmark's yardstick.
    packages+=(libopencv-dev opencv-data)
    # OpenCV's xphoto white balancers (gray world, learning-based): qel-setup-eval's yardsticks.
    packages+=(libopencv-contrib-dev)
    ;;
  "") ;;
  -h | --help)
    echo "usage: scripts/install-deps.sh [--bench]   (installs the build's and tests' packages;"
    echo "       --bench also the benchmarks' yardsticks)"
    exit 0
    ;;
  *)
    echo "install-deps: unknown argument '$1'; run scripts/install-deps.sh --help" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# A locale whose decimal point is a comma, so that the tests that read and write numbers under
# another LC_NUMERIC (the light-source model files must stay in the C locale's form) run here
# rather than skip. Generated once: locale-gen runs only while de_DE.UTF-8 is not there.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  echo "install-deps: generating the locale de_DE.UTF-8"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  if grep -q '^# *de_DE\.UTF-8 UTF-8' /etc/locale.gen; then
    "${sudo_cmd[@]}" sed -i 's/^# *\(de_DE\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  elif ! grep -q '^de_DE\.UTF-8 UTF-8' /etc/locale.gen; then
    echo 'de_DE.UTF-8 UTF-8' | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
  fi
  "${sudo_cmd[@]}" locale-gen
fi
