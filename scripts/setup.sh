#!/usr/bin/env bash
# Installs the Debian packages that building, testing and benchmarking urlskip need, by group.
# Packages already installed are skipped; run as root (or through sudo) on a fresh machine.
#
# Usage: scripts/setup.sh [--list] [GROUP...]   (default: test)
#   demo        what scripts/demo.sh needs: a C++20 compiler, CMake, Ninja and zlib
#   test        everything scripts/test.sh needs: the demo's packages, GoogleTest, Google
#               Benchmark, libpsl and nettle (references), clang with its sanitizer runtimes
#               and the fuzzer, the format and static checkers, python3 (the documentation
#               test), the MinGW-w64 cross build and Wine, and the servers and clients of the
#               end-to-end tests (Squid, nginx, Chromium, curl), libcurl, libsodium,
#               libarchive and minisign
#   squidguard  squidGuard, for bench/squidguard_compare.sh only (also URLSKIP_SETUP_SQUIDGUARD=1)
#   --list      print the packages of the groups, one a line, and install nothing
set -euo pipefail

demo_packages=(cmake ninja-build g++ gcc zlib1g-dev)
test_packages=(
  "${demo_packages[@]}"
  clang clang-14 libclang-rt-14-dev llvm-14 lld-14 pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libpsl-dev publicsuffix nettle-dev
  clang-format clang-tidy python3
  squid curl nginx-light chromium
  libcurl4-openssl-dev libsodium-dev libarchive-dev minisign openssl
  g++-mingw-w64-x86-64 mingw-w64-tools libz-mingw-w64-dev wine64
)
squidguard_packages=(squidguard)

usage() {
  echo "usage: scripts/setup.sh [--list] [demo|test|squidguard]..." >&2
  exit 2
}

list=0
groups=()
for argument in "$@"; do
  case $argument in
    --list) list=1 ;;
    demo | test | squidguard) groups+=("$argument") ;;
    *) usage ;;
  esac
done
if [ "${#groups[@]}" -eq 0 ]; then groups=(test); fi
if [ "${URLSKIP_SETUP_SQUIDGUARD:-0}" = 1 ]; then groups+=(squidguard); fi

packages=()
for group in "${groups[@]}"; do
  declare -n group_packages="${group}_packages"
  for package in "${group_packages[@]}"; do
    case " ${packages[*]} " in *" $package "*) ;; *) packages+=("$package") ;; esac
  done
  unset -n group_packages
done
if [ "$list" = 1 ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

# Servers among the packages (squid, nginx) start their own service on systemd machines; the
# tests never use those (they run private instances on loopback), so they are kept stopped
# and disabled.
disable_services() {
  [ -d /run/systemd/system ] || return 0
  command -v systemctl >/dev/null || return 0
  local service
  for service in squid nginx; do
    systemctl cat "$service.service" >/dev/null 2>&1 || continue
    if systemctl is-enabled --quiet "$service.service" 2>/dev/null ||
      systemctl is-active --quiet "$service.service" 2>/dev/null; then
      echo "setup: disabling the $service package's own service"
      "${sudo_cmd[@]}" systemctl disable --now "$service.service"
    fi
  done
}

if [ "${#missing[@]}" -eq 0 ]; then
  disable_services
  exit 0
fi

echo "setup: installing ${missing[*]}"
# Packages such as squid and nginx start their daemon when installed; the tests run private
# instances only, so on a machine without a service policy none is started during the install.
policy=/usr/sbin/policy-rc.d
own_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee "$policy" >/dev/null
  "${sudo_cmd[@]}" chmod 755 "$policy"
  own_policy=1
fi
remove_own_policy() { if [ "$own_policy" = 1 ]; then "${sudo_cmd[@]}" rm -f "$policy"; fi; }
trap remove_own_policy EXIT
"${sudo_cmd[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
disable_services
