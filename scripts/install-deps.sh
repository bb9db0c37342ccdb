#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need,
# and only those that are missing. Safe to run again and again.
set -euo pipefail

packages=(
  # toolchain
  build-essential g++ cmake make ninja-build pkg-config git
  clang-14 libclang-rt-14-dev clang-format-14
  # test and benchmark frameworks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # libraries the program links
  libmbedtls-dev libtomcrypt-dev libtommath-dev libjansson-dev libjsonparser-dev
  libmxml-dev libqrcodegen-dev libcurl4-openssl-dev uuid-dev libbsd-dev
  # real peers the tests talk to
  dnsmasq chrony nginx openssl curl socat iproute2 procps wrk python3-aiosmtpd
  python3 python3-pytest python3-cryptography tshark
  # benchmark baselines
  libssl-dev libsqlite3-dev
  # the display font generator, scripts/make_font.py, and the font it renders
  python3-pil fonts-dejavu-core
  # the Modbus executable and its peers
  libmodbus-dev python3-pymodbus python3-serial python3-serial-asyncio mbpoll
  # oracles of the calendar, zone and sun tests
  python3-ephem python3-dateutil tzdata
  # the neural network's reference
  python3-numpy
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
# Peers such as nginx and chrony must not start as system services here:
# the tests start their own instances on loopback.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
  $sudo chmod +x "$policy"
  trap '$sudo rm -f "$policy"' EXIT
fi
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
