#pragma once
// aria2's download states as the four-letter codes the download list shows, and the
// row image that goes with each.

#include <QString>

#include <string>
#include <string_view>

// A download's state. Records and the list keep it as a four-letter code ("Live", "Wait",
// "Stop", "Done", "Errd", "Dele", and "Miss" for a download aria2 forgot); code inside
// the program compares states, and only the JSON boundary reads or writes the code.
enum class DownloadState { Live, Waiting, Paused, Done, Error, Removed, Missing, Unknown };

// The state a four-letter code names; Unknown for any other text.
DownloadState StateOfCode(std::u16string_view code);
DownloadState StateOfCode(std::string_view code);
inline DownloadState StateOfCode(const QString &code)
{
    return StateOfCode(std::u16string_view(reinterpret_cast<const char16_t *>(code.utf16()), std::size_t(code.size())));
}
// The four-letter code of a state; empty for Unknown.
std::string_view CodeOfState(DownloadState state);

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
bool IsFinalState(DownloadState state);
