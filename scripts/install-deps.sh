#!/usr/bin/env bash
# Installs the Debian packages the receiver needs: `core` to build and test the
# logic, `gui` for the window, `test` for the tests that run it under Xvfb,
# `desktops` for the tests on headless GNOME Shell and KDE, `fuzz` for the libFuzzer run, `package` to make the release files, `windows` to cross-build the .exe and run it
# under Wine.
# Only missing packages are installed; nothing else is fetched.
set -euo pipefail
source "$(dirname "$0")/apt.sh"

declare -A GROUP=(
  [core]="cmake ninja-build g++ libgtest-dev libbenchmark-dev python3 libx11-dev libxtst-dev libxi-dev libxkbcommon-dev libwayland-dev libsystemd-dev"
  [gui]="libglfw3-dev libimgui-dev libstb-dev libx11-dev libxtst-dev libxi-dev fonts-dejavu-core fonts-noto-core python3-fonttools"
  [test]="clang-format iproute2 xvfb xauth xdotool openbox i3lock swaylock freerdp2-x11 freerdp2-wayland freerdp2-shadow-x11 tigervnc-standalone-server tigervnc-viewer openjdk-17-jdk x11-utils x11-xserver-utils x11-xkb-utils xterm imagemagick python3-gi gir1.2-gtk-3.0 python3-pyqt5 chromium firefox-esr stress-ng sway foot xwayland weston qtwayland5 xdg-desktop-portal xdg-desktop-portal-gtk dbus python3-dbus python3-gi"
  [package]="nsis icoutils zip unzip dpkg-dev fakeroot file lintian desktop-file-utils appstream man-db"
  [desktops]="gnome-shell ibus ibus-m17n m17n-db libglib2.0-bin dconf-gsettings-backend dconf-service xdg-desktop-portal-gnome kwin-wayland xdg-desktop-portal-kde util-linux at-spi2-core libatk-bridge2.0-0"
  [fuzz]="clang-14 libclang-rt-14-dev"
  [windows]="g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev googletest wine64 wine icoutils xz-utils"
)

wanted=()
for g in "${@:-core}"; do
  [[ -n "${GROUP[$g]:-}" ]] || { echo "unknown package group: $g" >&2; exit 2; }
  wanted+=(${GROUP[$g]})
done

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
fetch_protocols() {
  # The Linux build needs them; the Windows one (only `windows`) does not.
  [[ " $* " == *" core "* ]] && bash "$(dirname "$0")/fetch-protocols.sh"
  return 0
}
[[ ${#missing[@]} -eq 0 ]] && { fetch_protocols "${@:-core}"; exit 0; }

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Waits while the package manager is busy (a new system's first updates).
apt_get update -q
apt_get install -y -q --no-install-recommends "${missing[@]}"
fetch_protocols "${@:-core}"
