#!/usr/bin/env bash
# Installs every build and test dependency on a Debian 12 machine. Safe to run again.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
packages=(
  build-essential cmake pkg-config ninja-build
  libgtest-dev libgmock-dev libbenchmark-dev
  libcurl4-openssl-dev libssl-dev libsimdjson-dev libcpp-httplib-dev
  libsystemd-dev
  zlib1g-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libx11-dev libxext-dev libxdamage-dev
  xvfb xauth dbus dbus-x11 xdotool x11-utils imagemagick python3-dbus python3-gi librsvg2-bin
  desktop-file-utils python3
  lintian systemd appstream groff man-db bash-completion librsvg2-bin
  chromium curl coreutils findutils rclone nodejs
  clang libclang-rt-14-dev clang-format
  tinyproxy mitmproxy # proxies on 127.0.0.1 for scripts/test-proxy.sh
  gettext # msgfmt: the English catalog
  python3-pyatspi at-spi2-core # the window's accessibility tree, scripts/test-access-tree.sh
  stress-ng # a second load for scripts/flaky-hunt.sh --stress
)
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${packages[@]}"
