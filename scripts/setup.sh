#!/usr/bin/env bash
# Installs, with apt, whatever Moltbell needs to build, run and test that is
# not yet on this Debian 12 machine. Safe to run again: it installs only what
# is missing.
set -euo pipefail

PACKAGES=(
  # build
  g++ cmake ninja-build pkg-config
  # TLS (OpenSSL 3); the command makes the tests' certificates
  libssl-dev openssl ca-certificates
  # Qt 6 front end
  qt6-base-dev qt6-multimedia-dev qt6-qpa-plugins libgl-dev libxcb1-dev
  # the input shape and the compositor watch (X SHAPE and XFixes)
  libxcb-shape0-dev libxcb-xfixes0-dev
  # tests and benchmarks
  libgtest-dev libbenchmark-dev python3 valgrind
  # fuzzing and sanitizers
  clang libclang-rt-14-dev
  # a real POP3 server on loopback
  dovecot-pop3d
  # the widget under a real X server
  xvfb xdotool imagemagick icewm x11-utils
  # a compositing manager, to see the desktop through the widget by alpha
  xcompmgr
  # the desktop keyring (qtkeychain over the Secret Service; libsecret is
  # loaded at run time) and, for its tests, GNOME Keyring on a private bus
  qtkeychain-qt6-dev libsecret-1-0 gnome-keyring libsecret-tools dbus-daemon dbus-bin
  # Japanese glyphs for the dialog in Japanese (screenshots under Xvfb)
  fonts-ipafont-gothic
  # the scripts of mail subjects a user meets: Latin, Greek, Cyrillic, CJK, emoji
  fonts-noto-core fonts-noto-cjk fonts-noto-color-emoji
  # the Debian package and its checks
  dpkg-dev file desktop-file-utils appstream man-db
  # a private session bus for the D-Bus tests, a D-Bus tray (StatusNotifierItem
  # host) and the Python bindings of the stand-in services that drive them
  dbus xfce4-panel python3-dbus python3-gi
  # xdg-open, through which the desktop's services open the mail program
  xdg-utils
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=()
if [ "$(id -u)" -ne 0 ]; then SUDO=(sudo); fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
