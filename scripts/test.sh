#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite (non-zero exit on any failure).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
bash scripts/check-no-waits.sh
# A private session bus, so notification and file-manager calls never reach the user's desktop.
exec dbus-run-session -- ctest --test-dir build --output-on-failure -j"$(nproc)" "$@"
