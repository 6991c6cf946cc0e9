#!/usr/bin/env bash
# Installs everything Ventara needs to build and test: apt on Debian/Ubuntu,
# Homebrew on macOS. Safe to run again; it only adds what is missing.
set -euo pipefail

debian_packages=(
  build-essential cmake ninja-build pkg-config
  nlohmann-json3-dev libsimdjson-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libfuzzer-14-dev libclang-rt-14-dev
  util-linux procps python3
  locales      # a locale with a decimal comma, built by a test that numbers keep their point
  qt6-base-dev # the menu bar app: Qt core, GUI, widgets and test, with the offscreen platform
  fonts-inter  # the face of the app's screenshots, close to the Mac's system font
  xvfb x11-utils # a virtual X server and xwininfo/xprop: the app's window as a desktop shows it
)

brew_packages=(cmake ninja nlohmann-json simdjson googletest google-benchmark qt)

case "$(uname -s)" in
  Linux)
    if ! command -v apt-get >/dev/null; then
      echo "deps.sh: this Linux has no apt-get; install by hand: ${debian_packages[*]}" >&2
      exit 1
    fi
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    missing=()
    for p in "${debian_packages[@]}"; do
      dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ "${#missing[@]}" -gt 0 ]; then
      $sudo apt-get update -qq
      DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
    ;;
  Darwin)
    if ! command -v brew >/dev/null; then
      echo "deps.sh: Homebrew is needed on macOS (https://brew.sh)" >&2
      exit 1
    fi
    brew install "${brew_packages[@]}"
    ;;
  *)
    echo "deps.sh: unsupported system $(uname -s)" >&2
    exit 1
    ;;
esac
