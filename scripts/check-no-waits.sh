#!/usr/bin/env bash
# The window never waits: no nested event loop and no blocking wait for a child or a socket in
# src/. What may block is listed here with the reason, or marked on its line with a comment
# containing "worker-thread wait:".
set -euo pipefail
cd "$(dirname "$0")/.."
pattern='processEvents|waitForFinished|waitForStarted|waitForReadyRead|waitForBytesWritten|waitForConnected|QEventLoop|PumpWait|pumpWait|ExecWait'
allowed=(
  # The blocking runner, used only on the service's worker thread (start probe, version,
  # tracker list); the window's thread runs programs as ToolJobs.
  src/common/process/processrunner.h
  src/common/process/processrunner.cpp
  # The refresh loop's WebSocket read: the client's own wait on the refresh worker.
  src/aria2/rpcsocket.h
  src/aria2/rpcsocket.cpp
  # A second start handing its links to the running window: that process has no window.
  src/platform/linux/instancechannel.cpp
)
found=$(grep -rnE "$pattern" src --include='*.cpp' --include='*.h' | grep -v 'worker-thread wait:' || true)
for file in "${allowed[@]}"; do
  found=$(printf '%s\n' "$found" | grep -v "^$file:" || true)
done
if [ -n "$found" ]; then
  echo "Blocking waits or nested event loops in src/ (see scripts/check-no-waits.sh):" >&2
  echo "$found" >&2
  exit 1
fi
echo "check-no-waits: none found"
