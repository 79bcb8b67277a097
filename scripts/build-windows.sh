#!/usr/bin/env bash
# Cross-builds the Windows receiver with mingw-w64 into build/win/vantor-receiver.exe.
# GLFW and Dear ImGui come from Debian's source packages, GoogleTest from the
# sources Debian installs; nothing is downloaded from anywhere else.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh core gui windows
source scripts/deb-src.sh

src="$PWD/build/win-src"
if [[ ! -d "$src/glfw-3.3.8" || ! -d "$src/imgui-1.86" ]]; then
  enable_deb_src
  mkdir -p "$src/download"
  (cd "$src/download" && apt_get source --download-only glfw3=3.3.8-1 imgui=1.86+ds-1)
  tar -C "$src" -xf "$src"/download/glfw3_3.3.8.orig.tar.gz
  tar -C "$src" -xf "$src"/download/imgui_1.86+ds.orig.tar.xz
fi

cmake --preset win -DWIN_SOURCES="$src" >/dev/null
cmake --build build/win -j"$(nproc)"
echo "built: build/win/vantor-receiver.exe"
