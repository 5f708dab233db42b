#!/bin/sh
# Installs the Debian packages the build needs when they are missing: the compiler and
# CMake, GoogleTest, the two header libraries of dbtk (CLI11, nlohmann-json) and the
# client libraries of the databases dbtk export writes to (SQLite, PostgreSQL).
set -e
need=""
for p in cmake g++ libgtest-dev libcli11-dev nlohmann-json3-dev libsqlite3-dev libpq-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need="$need $p"
done
[ -z "$need" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "deps.sh: missing packages:$need (run as root, or install them with apt-get)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# shellcheck disable=SC2086
apt-get install -y -qq $need
