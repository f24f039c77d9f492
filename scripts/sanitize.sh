#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/ and
# runs the whole suite there (non-zero exit on any failure or sanitizer report). Arguments go
# to CTest, e.g. -L unit or -R MediaJoin. Timeouts are three times the usual ones.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset asan >/dev/null
cmake --build --preset asan -j"$(nproc)"
# A private session bus, as for scripts/test.sh.
exec dbus-run-session -- ctest --preset asan -j"$(nproc)" "$@"
