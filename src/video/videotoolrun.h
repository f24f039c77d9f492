#pragma once
// One run of yt-dlp, ffmpeg or ffprobe for the video tab, awaited without blocking: the
// job is stopped once the application starts closing, and the run can be described by
// the same record the tab has always shown and saved for a failed run.

#include "common/process/tooljob.h"
#include "common/json/jsontree.h"

#include <QCoro/QCoroTask>

#include <QDateTime>

// True once the application closes; every video job ends then.
bool VideoAppClosing();

// Starts `job` (when not started yet) and completes with its outcome; the job is stopped
// when the application starts closing meanwhile. A job destroyed meanwhile never completes.
QCoro::Task<ToolOutcome> RunVideoTool(ToolJob *job);

// The record of an ended run: what was run, where, its process id, the error code and
// text, the exit code and the collected output (left out when longer than 10240 characters).
JsonNode VideoToolRecord(const ToolJob &job, const ToolOutcome &outcome, const QDateTime &started);
