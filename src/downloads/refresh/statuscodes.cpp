/*
 * Translates between aria2's status words, the four-letter codes and DownloadState by searching
 * two small constant tables. Text from aria2 goes through StatusCode first, and the resulting code
 * then goes to StateOfCode or IsFinalStatus. Nothing here keeps state between calls.
 */
#include "statuscodes.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace {

struct CodePair
{
    std::string_view aria2;
    std::string_view code;
};

// The aria2 words must stay lower case, because equalsLower folds only the text it is given.
constexpr std::array<CodePair, 6> kCodes{{{"active", "Live"},
                                          {"error", "Errd"},
                                          {"paused", "Stop"},
                                          {"complete", "Done"},
                                          {"waiting", "Wait"},
                                          {"removed", "Dele"}}};

struct StateCode
{
    DownloadState state;
    std::string_view code;
};

constexpr std::array<StateCode, 7> kStates{{{DownloadState::Live, "Live"},
                                            {DownloadState::Waiting, "Wait"},
                                            {DownloadState::Paused, "Stop"},
                                            {DownloadState::Done, "Done"},
                                            {DownloadState::Error, "Errd"},
                                            {DownloadState::Removed, "Dele"},
                                            {DownloadState::Missing, "Miss"}}};

bool equalsLower(std::string_view text, std::string_view lower)
{
    return text.size() == lower.size()
           && std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
                  // The cast is needed because std::tolower is undefined for negative char values,
                  // which bytes of non-ASCII text can be.
                  return std::tolower(static_cast<unsigned char>(a)) == b;
              });
}

} // namespace

std::string StatusCode(std::string_view aria2Status)
{
    for (const CodePair &p : kCodes)
        if (equalsLower(aria2Status, p.aria2))
            return std::string(p.code);
    return std::string(aria2Status);
}

QString StatusCode(const QString &aria2Status)
{
    const QByteArray utf8 = aria2Status.toUtf8();
    return QString::fromStdString(StatusCode(std::string_view(utf8.constData(), std::size_t(utf8.size()))));
}

// The first flag that is set decides, in this order: a row that is both paused and in error gets
// 2, not 1.
int StatusIcon(bool isActive, bool isPaused, bool isError, bool isRemove, bool isWaited)
{
    if (isActive)
        return 0;
    if (isPaused)
        return 2;
    if (isError)
        return 1;
    if (isRemove)
        return 5;
    if (isWaited)
        return 4;
    return 3;
}

DownloadState StateOfCode(std::string_view code)
{
    for (const StateCode &s : kStates)
        if (s.code == code)
            return s.state;
    return DownloadState::Unknown;
}

DownloadState StateOfCode(std::u16string_view code)
{
    // The length check keeps std::equal from reading past the end of a table code, so a code added
    // to kStates must have four letters too.
    if (code.size() != 4)
        return DownloadState::Unknown;
    for (const StateCode &s : kStates)
        if (std::equal(code.begin(), code.end(), s.code.begin(), [](char16_t a, char b) { return a == char16_t(b); }))
            return s.state;
    return DownloadState::Unknown;
}

// The view points at a string literal, so it stays valid for the whole run. Unknown has no row in
// the table and falls through to the empty view.
std::string_view CodeOfState(DownloadState state)
{
    for (const StateCode &s : kStates)
        if (s.state == state)
            return s.code;
    return {};
}

// Missing is not final, so the record of a download that aria2 forgot is not counted as frozen.
bool IsFinalState(DownloadState state)
{
    return state == DownloadState::Done || state == DownloadState::Error || state == DownloadState::Removed;
}

// The comparison is exact: "Done" is final, but "done" and aria2's own "complete" map to Unknown
// and give false.
bool IsFinalStatus(std::string_view code)
{
    return IsFinalState(StateOfCode(code));
}
