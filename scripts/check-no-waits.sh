#!/usr/bin/env bash
# The window never waits: no nested event loop and no blocking wait for a child or a socket in
# src/. A wait that is the internal of a job or client on its own worker thread may stay when
# its line says why, with a comment containing "worker-thread wait:".
set -euo pipefail
cd "$(dirname "$0")/.."
pattern='processEvents|waitForFinished|waitForStarted|waitForReadyRead|waitForBytesWritten|QEventLoop|PumpWait|pumpWait|ExecWait'
found=$(grep -rnE "$pattern" src --include='*.cpp' --include='*.h' | grep -v 'worker-thread wait:' || true)
if [ -n "$found" ]; then
  echo "Blocking waits or nested event loops in src/ (see scripts/check-no-waits.sh):" >&2
  echo "$found" >&2
  exit 1
fi
echo "check-no-waits: none found"
