#pragma once
// The part of an add's summary that lists what aria2 did not take: one item a line (long
// texts broken so that nothing runs off the box), each with a reason in Chinese followed
// by aria2's own words.

#include <QList>
#include <QString>

class JsonNode;

struct FailedAdd
{
    QString text;     // the item as the user gave it
    QString message;  // aria2's error message for it; empty when it gave none
};

class AddFailureReport
{
public:
    // At most this many items are listed; the rest are counted.
    static constexpr int MaxListed = 20;
    // Texts longer than this are broken into lines of this length.
    static constexpr int LineWidth = 64;

    // aria2's message for call `index` of a multicall, from its answer; empty when the
    // call succeeded or the answer says nothing about it.
    static QString callError(const JsonNode &response, int index);
    // The reason shown for aria2's message.
    static QString reason(const QString &message);
    // The lines listing `failed`, starting with the heading "失败的项:" (CR LF between lines).
    static QString text(const QList<FailedAdd> &failed);
};
