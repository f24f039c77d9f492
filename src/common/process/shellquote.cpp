/*
 * Splits parameter text into arguments and quotes arguments for a chosen reader.
 * NormalizeShellCall recognises a shell program, takes it out of the text when app is empty, and
 * rewrites only the argument part of the forms it knows; other text keeps its wording. That
 * rewriting goes through QuoteArgs, which cuts the text into tokens and hands each to QuoteArg.
 * SplitCommandLine stands apart: it yields a list and reads backslashes before quotes as escapes,
 * which QuoteArgs does not.
 */
#include "shellquote.h"

#include "common/process/processrunner.h"

#include <algorithm>

namespace {

// These four separate arguments; other control characters stay inside them, whereas
// isControlOrBlank ends a token at those too.
bool isCommandBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

bool isControlOrBlank(QChar c)
{
    return c.unicode() <= 32;
}

QString withoutQuotes(QStringView s)
{
    QString r = s.toString();
    r.remove(u'"');
    return r.trimmed();
}

QString fileNameOf(QStringView path)
{
    const qsizetype cut = std::max(path.lastIndexOf(u'\\'), path.lastIndexOf(u'/'));
    return path.mid(cut + 1).toString().toLower();
}

QString quoteForWindowsArgv(QStringView token)
{
    QString r;
    r.reserve(token.size() + 2);
    r.append(u'"');
    qsizetype backslashes = 0;
    for (QChar c : token) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes act as escapes only before a quote, so they are held back until the next
        // character is known: a\"b with one backslash becomes "a\\\"b" with three.
        if (c == u'"')
            r.append(QString(backslashes * 2 + 1, u'\\'));
        else
            r.append(QString(backslashes, u'\\'));
        backslashes = 0;
        r.append(c);
    }
    r.append(QString(backslashes * 2, u'\\'));
    r.append(u'"');
    return r;
}

QString quoteForCmd(QStringView token)
{
    static const struct { char16_t from; const char16_t *to; } escapes[] = {
        {u'^', u"^^"}, {u'&', u"^&"}, {u'|', u"^|"}, {u'<', u"^<"}, {u'>', u"^>"},
        {u'(', u"^("}, {u')', u"^)"}, {u'%', u"%%"}, {u'"', u"\"\""},
    };
    QString r = token.toString();
    // The caret comes first in the table; any later it would double the carets put in for other
    // characters. a&b becomes "a^&b".
    for (const auto &e : escapes)
        r.replace(QChar(e.from), QString::fromUtf16(e.to));
    return u'"' + r + u'"';
}

// cmd's "/S /C \"\"prog\" args || echo marker\"" form: the arguments re-quoted.
QString normalizeCmdParams(const QString &parem, QStringView kind)
{
    const QString p = parem.trimmed();
    if (p.startsWith(u"/C (", Qt::CaseInsensitive))
        return parem;  // the form Dos builds
    static const QString head = QStringLiteral("/S /C \"\"");
    if (!p.startsWith(head, Qt::CaseInsensitive))
        return parem;
    const QString rest = p.mid(head.size());
    const qsizetype q = rest.indexOf(u"\" ");
    if (q < 0)
        return parem;
    // For /S /C ""tool" a "b c" and the echo tail, the program part is tool" with its closing
    // quote, and kind sh turns the arguments into 'a' 'b c'.
    const QString program = rest.left(q + 1);
    QString args = rest.mid(q + 2);
    const QString tail = QStringLiteral(" || echo ") + QLatin1String(ProcessRunner::FailMarker) + u'"';
    const qsizetype cut = args.indexOf(tail);
    if (cut >= 0)
        args.truncate(cut);
    args = args.trimmed();
    if (args.isEmpty())
        return parem;
    return head + program + u' ' + QuoteArgs(args, kind) + tail;
}

// PowerShell's "-File script args": the arguments re-quoted.
QString normalizePowerShellParams(const QString &parem)
{
    static const QString flag = QStringLiteral("-file ");
    const qsizetype at = parem.indexOf(flag, 0, Qt::CaseInsensitive);
    if (at < 0)
        return parem;
    const QString prefix = parem.left(at + flag.size());
    const QString after = parem.mid(at + flag.size());
    qsizetype pathLen = 0;
    // A quoted script path keeps its quotes and may hold blanks: -File "my job.ps1" a b becomes
    // -File "my job.ps1" "a" "b". With no closing quote the text is left as it is.
    if (after.startsWith(u'"')) {
        const qsizetype close = after.indexOf(u'"', 1);
        if (close < 0)
            return parem;
        pathLen = close + 1;
    } else {
        while (pathLen < after.size() && !isControlOrBlank(after.at(pathLen)))
            ++pathLen;
    }
    const QString rest = after.mid(pathLen).trimmed();
    if (rest.isEmpty())
        return parem;
    return prefix + after.left(pathLen) + u' ' + QuoteArgs(rest, u"ps");
}

} // namespace

bool IsShellProgram(QStringView program)
{
    // Names match only with their .exe ending, and quotes must be removed beforehand, as a
    // trailing one would spoil the comparison.
    const QString name = fileNameOf(program);
    return name == u"cmd.exe" || name == u"powershell.exe" || name == u"pwsh.exe";
}

ShellCall NormalizeShellCall(const QString &app, const QString &parem, QStringView cmdKind)
{
    ShellCall call{app, parem};
    if (call.app.isEmpty()) {
        const qsizetype n = parem.size();
        qsizetype i = 0;
        while (i < n && isControlOrBlank(parem.at(i)))
            ++i;
        const qsizetype start = i;
        bool quoted = false;
        while (i < n && (quoted || !isControlOrBlank(parem.at(i)))) {
            if (parem.at(i) == u'"')
                quoted = !quoted;
            ++i;
        }
        const QString token = parem.mid(start, i - start);
        while (i < n && isControlOrBlank(parem.at(i)))
            ++i;
        // Any other first token leaves app empty, so the caller still has the whole text to split.
        if (!IsShellProgram(withoutQuotes(token)))
            return call;
        call.app = withoutQuotes(token);
        call.parem = parem.mid(i);
    }
    const QString program = withoutQuotes(call.app);
    if (!IsShellProgram(program))
        return call;
    if (fileNameOf(program) == u"cmd.exe")
        call.parem = normalizeCmdParams(call.parem, cmdKind);
    else
        call.parem = normalizePowerShellParams(call.parem);
    return call;
}

QString QuoteArgs(QStringView text, QStringView kind)
{
    QStringList quoted;
    QString token;
    bool inQuotes = false;
    bool present = false;
    const auto flush = [&] {
        // present marks a token that had quotes, so "" survives as an empty argument while runs of
        // blanks add nothing.
        if (present || !token.isEmpty())
            quoted.append(QuoteArg(token, kind));
        token.clear();
        present = false;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'"') {
            // Inside quotes a doubled quote is one literal quote: "b ""c""" gives b "c".
            if (inQuotes && i + 1 < text.size() && text.at(i + 1) == u'"') {
                token.append(u'"');
                ++i;
            } else {
                inQuotes = !inQuotes;
                present = true;
            }
        } else if (!inQuotes && isCommandBlank(c)) {
            flush();
        } else {
            token.append(c);
        }
    }
    flush();
    return quoted.join(u' ');
}

QString QuoteArg(QStringView token, QStringView kind)
{
    if (kind == u"ps")
        return quoteForWindowsArgv(token);
    if (kind == u"py") {
        QString r = token.toString();
        r.replace(u'"', QStringLiteral("\"\""));
        return u'"' + r + u'"';
    }
    if (kind == u"sh") {
        QString r = token.toString();
        // Nothing can be escaped inside single quotes, so the quoting closes, adds an escaped
        // quote and opens again: it's becomes 'it'\''s'.
        r.replace(u'\'', QStringLiteral("'\\''"));
        return u'\'' + r + u'\'';
    }
    return quoteForCmd(token);
}

QStringList SplitCommandLine(QStringView text, bool firstIsProgram)
{
    QStringList args;
    const qsizetype n = text.size();
    qsizetype i = 0;
    const auto skipBlanks = [&] {
        while (i < n && isCommandBlank(text.at(i)))
            ++i;
    };

    skipBlanks();
    if (firstIsProgram && i < n) {
        // A program name has no escapes: quotes only group.
        QString program;
        bool quoted = false;
        for (; i < n; ++i) {
            const QChar c = text.at(i);
            if (c == u'"')
                quoted = !quoted;
            else if (!quoted && isCommandBlank(c))
                break;
            else
                program.append(c);
        }
        args.append(program);
    }

    for (;;) {
        skipBlanks();
        if (i >= n)
            break;
        QString arg;
        bool quoted = false;
        while (i < n) {
            const QChar c = text.at(i);
            if (c == u'\\') {
                qsizetype j = i;
                while (j < n && text.at(j) == u'\\')
                    ++j;
                const qsizetype count = j - i;
                // Before a quote, each pair of backslashes gives one, and an odd one left over
                // makes the quote literal: three give \". After an even count the quote is not
                // consumed, and the next turn reads it as a delimiter.
                if (j < n && text.at(j) == u'"') {
                    arg.append(QString(count / 2, u'\\'));
                    if (count % 2) {
                        arg.append(u'"');
                        ++j;
                    }
                } else {
                    arg.append(QString(count, u'\\'));
                }
                i = j;
            } else if (c == u'"') {
                if (quoted && i + 1 < n && text.at(i + 1) == u'"') {
                    arg.append(u'"');
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else if (!quoted && isCommandBlank(c)) {
                break;
            } else {
                arg.append(c);
                ++i;
            }
        }
        // Reached only after a non-blank character, so "" adds an empty argument and trailing
        // blanks add none.
        args.append(arg);
    }
    return args;
}
