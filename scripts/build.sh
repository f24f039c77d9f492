#!/usr/bin/env bash
# Configures (CMakePresets.json, preset "default") and builds Zorvik and its tests into build/;
# the program lands at build/zorvik. Other presets: bench, release, asan (scripts/sanitize.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)"
