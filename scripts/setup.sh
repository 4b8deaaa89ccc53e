#!/usr/bin/env bash
# Installs every Debian package that building mivo and running its tests need.
# Idempotent: when everything is installed already, apt is not touched at all.
set -euo pipefail

packages=(
  # toolchain
  cmake ninja-build g++ clang libclang-rt-14-dev
  # test and benchmark libraries
  libgtest-dev libgmock-dev libbenchmark-dev
  # test peers and oracles: Debian's /usr/bin/python3 with its own modules
  python3 python3-aiosmtpd dovecot-core dovecot-imapd
  # the windows: Qt 6 Widgets, its SVG image plugin for the icons, the MIME
  # database for file types, a font so offscreen text renders, and a virtual X
  # server for running the program without a display
  qt6-base-dev libqt6svg6 shared-mime-info fonts-dejavu-core fonts-ipafont-gothic xvfb xauth
  # the window system's own events (a window manager's close) sent in tests
  qt6-base-private-dev
  # the demo run of scripts/run.sh without a display: typing into the login
  # dialog and taking a screenshot of the X server
  xdotool imagemagick
  # the scaled-desktop tests read size hints back from the X server; printed
  # pages are read back as text
  libx11-dev poppler-utils
  # a tiling window manager the tiling-desktop tests run the program under
  i3-wm
  # TLS for IMAP and SMTP; the tests make their certificates with the command
  libssl-dev openssl
  # the German locale the tests write dates and texts under
  locales
)

as_root=()
[[ $(id -u) -eq 0 ]] || as_root=(sudo)

# The tests run parts of the program under this locale; Debian's locales
# package has its sources, localedef compiles it once.
test_locale=de_DE.UTF-8
make_test_locale() {
  locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8' && return 0
  echo "setup: making the locale $test_locale"
  "${as_root[@]}" localedef -i de_DE -f UTF-8 "$test_locale"
}

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$p")
done
if [[ ${#missing[@]} -eq 0 ]]; then
  echo "setup: all ${#packages[@]} packages present"
  make_test_locale
  exit 0
fi

echo "setup: installing ${missing[*]}"
if [[ ${#as_root[@]} -gt 0 ]]; then
  command -v sudo >/dev/null || { echo "setup: run as root (or install sudo) to install ${missing[*]}" >&2; exit 1; }
fi

# Package scripts must not start system services (Dovecot's would listen on the
# standard ports); the tests start private servers of their own.  A policy-rc.d
# that answers 101 tells invoke-rc.d to leave them stopped.
policy=/usr/sbin/policy-rc.d
added_policy=0
if [[ ! -e $policy ]]; then
  printf '#!/bin/sh\nexit 101\n' | "${as_root[@]}" tee "$policy" >/dev/null
  "${as_root[@]}" chmod 0755 "$policy"
  added_policy=1
fi
cleanup() { [[ $added_policy == 1 ]] && "${as_root[@]}" rm -f "$policy"; true; }
trap cleanup EXIT

export DEBIAN_FRONTEND=noninteractive
apt_opts=(-o DPkg::Lock::Timeout=600 -o APT::Get::Assume-Yes=true)
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "${apt_opts[@]}" update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "${apt_opts[@]}" install --no-install-recommends "${missing[@]}"

make_test_locale
echo "setup: done"
