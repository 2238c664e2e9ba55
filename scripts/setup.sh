#!/usr/bin/env bash
# Installs, with apt, whatever Moltbell needs that is not yet on this Debian 12
# machine. Safe to run again: it installs only what is missing.
#   scripts/setup.sh            everything: build, run, package and every test
#   scripts/setup.sh --run      only what building and running the widget need
#   scripts/setup.sh --package  that and what building the Debian package needs
set -euo pipefail

# Building and running the widget.
RUN_PACKAGES=(
  # build; dpkg-buildflags gives the hardening flags of the packaged program
  g++ cmake ninja-build pkg-config dpkg-dev
  # TLS (OpenSSL 3) and the system's trusted certificates
  libssl-dev ca-certificates
  # the sign-in's token requests (libcurl over OpenSSL)
  libcurl4-openssl-dev
  # Qt 6 front end
  qt6-base-dev qt6-multimedia-dev qt6-qpa-plugins libgl-dev libxcb1-dev
  # the input shape and the compositor watch (X SHAPE and XFixes)
  libxcb-shape0-dev libxcb-xfixes0-dev
  # the desktop keyring (qtkeychain over the Secret Service; libsecret is
  # loaded at run time)
  qtkeychain-qt6-dev libsecret-1-0
  # xdg-open, through which the desktop's services open the mail program
  xdg-utils
)

# Building the Debian package (CPack asks dpkg-shlibdeps, which needs file).
PACKAGE_PACKAGES=(
  file
)

# Tests, benchmarks, sanitizers and fuzzing.
TEST_PACKAGES=(
  # the command makes the tests' certificates
  openssl
  # tests and benchmarks
  libgtest-dev libbenchmark-dev python3 valgrind
  # fuzzing and sanitizers
  clang libclang-rt-14-dev
  # real POP3 and IMAP servers on loopback
  dovecot-pop3d dovecot-imapd
  # the widget under a real X server
  xvfb xdotool imagemagick icewm x11-utils
  # a compositing manager, to see the desktop through the widget by alpha
  xcompmgr
  # the keyring's tests: GNOME Keyring on a private bus
  gnome-keyring libsecret-tools dbus-daemon dbus-bin
  # Japanese glyphs for the dialog in Japanese (screenshots under Xvfb)
  fonts-ipafont-gothic
  # the scripts of mail subjects a user meets: Latin, Greek, Cyrillic, CJK, emoji
  fonts-noto-core fonts-noto-cjk fonts-noto-color-emoji
  # the package's checks
  desktop-file-utils appstream man-db
  # a private session bus for the D-Bus tests, a D-Bus tray (StatusNotifierItem
  # host) and the Python bindings of the stand-in services that drive them
  dbus xfce4-panel python3-dbus python3-gi
)

case "${1:-}" in
  --run) PACKAGES=("${RUN_PACKAGES[@]}") ;;
  --package) PACKAGES=("${RUN_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}") ;;
  "") PACKAGES=("${RUN_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  *) echo "usage: $0 [--run | --package]" >&2; exit 1 ;;
esac

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

SUDO=()
if [ "$(id -u)" -ne 0 ]; then SUDO=(sudo); fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${SUDO[@]}" apt-get update -qq
  "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The Cyrus IMAP tests: cyrus-imapd conflicts with dovecot-imapd, so it is
# downloaded and unpacked into a cache folder, never installed (the tests do
# the same when the cache is missing; under CI a test without it fails).
if [ -z "${1:-}" ]; then
  "${SUDO[@]}" bash "$(dirname "$0")/../tests/support/fetch_cyrus.sh" ||
    echo "warning: could not fetch Cyrus IMAP for its tests" >&2
fi
