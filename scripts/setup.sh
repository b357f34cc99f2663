#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking urlskip needs.
# Packages already installed are skipped; run as root (or through sudo) on a fresh machine.
set -euo pipefail

packages=(
  cmake ninja-build g++ gcc clang clang-14 libclang-rt-14-dev llvm-14 pkg-config
  zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev
  libpsl-dev publicsuffix nettle-dev
  clang-format clang-tidy
  squid curl
)
# Only for bench/squidguard_compare.sh, which asks for it; the test command never needs it.
if [ "${URLSKIP_SETUP_SQUIDGUARD:-0}" = 1 ]; then packages+=(squidguard); fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

# The squid package starts its own service on systemd machines; the tests never use it (they
# run private instances on loopback), so it is kept stopped and disabled.
disable_squid_service() {
  [ -d /run/systemd/system ] || return 0
  command -v systemctl >/dev/null || return 0
  systemctl cat squid.service >/dev/null 2>&1 || return 0
  if systemctl is-enabled --quiet squid.service 2>/dev/null ||
    systemctl is-active --quiet squid.service 2>/dev/null; then
    local sudo_for=()
    if [ "$(id -u)" -ne 0 ]; then sudo_for=(sudo); fi
    echo "setup: disabling the squid package's own service"
    "${sudo_for[@]}" systemctl disable --now squid.service
  fi
}

if [ "${#missing[@]}" -eq 0 ]; then
  disable_squid_service
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
echo "setup: installing ${missing[*]}"
# Packages such as squid start their daemon when installed; the tests run private instances
# only, so on a machine without a service policy none is started during the install.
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
disable_squid_service
