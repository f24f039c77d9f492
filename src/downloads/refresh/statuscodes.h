#pragma once
// aria2's download states as the four-letter codes the download list shows, and the
// row image that goes with each.

#include <QString>

#include <string>
#include <string_view>

// "active" -> "Live", "error" -> "Errd", "paused" -> "Stop", "complete" -> "Done",
// "waiting" -> "Wait", "removed" -> "Dele" (any case); anything else comes back unchanged,
// so a code passed in again stays what it is.
std::string StatusCode(std::string_view aria2Status);
QString StatusCode(const QString &aria2Status);

// Image index of a row by its status flags: active 0, else paused 2, else error 1,
// else removed 5, else waiting 4, else 3.
int StatusIcon(bool isActive, bool isPaused, bool isError, bool isRemove, bool isWaited);

// The codes of a download that can no longer change (its record is then frozen).
bool IsFinalStatus(std::string_view code);
