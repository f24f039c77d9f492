/*
 * Turns the option sets into the ordered, coloured rows of the list. build() merges overrides and
 * live options, puts each row at the front or the back depending on whether it differs from its
 * default, adds the secure-RPC rows and the separator, and finally moves the locked rows to the
 * bottom. Colours are worked out in setTexts() alone, for build() and withValue() alike, so a
 * row's value and hint should change together through it.
 */
#include "optionlistrows.h"

#include "aria2/aria2globaloptions.h"
#include "common/json/jsontree.h"
#include "common/settings/settingkeys.h"

#include <deque>
#include <string_view>
#include <utility>

const QString OptionListRows::SeparatorCaption = QStringLiteral(" *以下配置禁修改* ");
const QString OptionListRows::SecureHint = QStringLiteral("是否启用RPC服务SSL/TLS,重启Aria2服务生效!");
const QString OptionListRows::VhostHint = QStringLiteral("证书申请的域名 类似aria2.example.com");
const QString OptionListRows::CertificateHint = QStringLiteral("指定私钥文件certificate.pem路径");
const QString OptionListRows::PrivateKeyHint = QStringLiteral("指定私钥文件certificate.key路径");
const QString OptionListRows::MaxConcurrentNote =
    QStringLiteral("注意: optimize-concurrent-downloads 为 true (服务默认启动值) 时, aria2 会按可用带宽自动增加同时下载数, "
                   "实际同时进行的任务可能多于此值. 如需严格以此值为上限, 请把 optimize-concurrent-downloads 改为 false "
                   "(重启服务后仍然有效).");
const QString OptionListRows::OptimizeConcurrentNote =
    QStringLiteral("true: aria2 按可用带宽自动调整同时下载数, 可能多于 max-concurrent-downloads; "
                   "false: 同时下载数严格以 max-concurrent-downloads 为上限. 此选择保存后, 重启服务仍然有效.");

namespace {

// Locked rows are moved below the separator with this in front of their caption.
const QString kLockedIndent = QStringLiteral("  ");

OptionListRow makeRow(const QString &caption, const QString &value, const QString &hint, bool locked)
{
    OptionListRow row;
    row.caption = caption;
    // Must be set before setTexts(), which reads it: the other way round, a locked row would come
    // out red or blue instead of grey.
    row.locked = locked;
    row.setTexts(value, hint);
    return row;
}

} // namespace

void OptionListRow::setTexts(const QString &newValue, const QString &newHint)
{
    value = newValue;
    hint = newHint;
    // The lock wins over a difference from the default. The comparison below is of plain text, so
    // "1M" and "1048576" count as different.
    if (locked) {
        valueColor = hintColor = OptionColor::Grey;
    } else if (value != hint) {
        valueColor = hintColor = OptionColor::Red;
    } else {
        valueColor = OptionColor::Blue;
        hintColor = OptionColor::Standard;
    }
}

SecureRpcValues SecureRpcValues::fromSettings()
{
    SecureRpcValues v;
    v.secure = setting::RpcSecure.value() ? QStringLiteral("true") : QStringLiteral("false");
    v.vhost = setting::RpcVirtualHost.value();
    v.certificate = setting::RpcCertificate.value();
    v.privateKey = setting::RpcPrivateKey.value();
    return v;
}

OptionListRows OptionListRows::build(const JsonNode &overrides, const JsonNode &live, const JsonNode &defaults,
                                     const JsonNode &locked, const SecureRpcValues &secure)
{
    // The options: the overrides, then the live options they lack.
    std::vector<std::pair<std::string_view, QString>> options;
    // The names are views into `overrides` and `live`, so both trees must stay unchanged until the
    // rows are built; fromUtf8 below then makes each caption its own copy.
    options.reserve(std::size_t(overrides.size() + live.size()));
    for (int i = 0; i < overrides.size(); ++i)
        options.emplace_back(overrides.keyAt(i), overrides.at(i).toString());
    for (int i = 0; i < live.size(); ++i) {
        if (!overrides.contains(live.keyAt(i)))
            options.emplace_back(live.keyAt(i), live.at(i).toString());
    }

    // The optimisation as it will be: the user's choice, else what aria2 runs with,
    // else the service's start value.
    const std::string_view optimize = Aria2GlobalOptions::OptimizeConcurrentOption;
    const JsonNode *chosen = overrides.find(optimize);
    const JsonNode *running = live.find(optimize);
    const QString optimizing = chosen    ? chosen->toString()
                               : running ? running->toString()
                                         : QString::fromLatin1(Aria2GlobalOptions::OptimizeConcurrentDefault);
    const auto noteOf = [&](std::string_view name) {
        if (name == optimize)
            return OptimizeConcurrentNote;
        // Only "false", in whatever case and with blanks around it, counts as off; other text,
        // even empty, keeps the note.
        if (name == "max-concurrent-downloads" && optimizing.trimmed().toLower() != u"false")
            return MaxConcurrentNote;
        return QString();
    };

    // Changed options gather at the top in option order, the others below in reverse.
    std::deque<OptionListRow> rows;
    // Walking backwards makes push_front restore the option order and push_back reverse it. With
    // options A, B, C, D of which B and D are changed, the rows become B, D, C, A.
    for (auto it = options.rbegin(); it != options.rend(); ++it) {
        const JsonNode *def = defaults.find(it->first);
        const QString hint = def ? def->toString() : QString();
        OptionListRow row = makeRow(QString::fromUtf8(it->first.data(), qsizetype(it->first.size())), it->second,
                                    hint, locked.contains(it->first));
        row.note = noteOf(it->first);
        // An option without a default has an empty hint, so a non-empty value puts it among the
        // changed ones.
        if (hint != it->second)
            rows.push_front(std::move(row));
        else
            rows.push_back(std::move(row));
    }

    // Pushed in reverse, since each goes in front of the one before: *rpc-secure comes last and so
    // ends up at the top.
    rows.push_front(makeRow(QStringLiteral("*rpc-private-key"), secure.privateKey, PrivateKeyHint, false));
    rows.push_front(makeRow(QStringLiteral("*rpc-certificate"), secure.certificate, CertificateHint, false));
    rows.push_front(makeRow(QStringLiteral("*rpc-vhost"), secure.vhost, VhostHint, false));
    rows.push_front(makeRow(QStringLiteral("*rpc-secure"), secure.secure, SecureHint, false));
    // Added last and marked locked, so the backward walk below meets it first and it heads the
    // locked block.
    rows.push_back(makeRow(SeparatorCaption, QString(), QString(), true));

    // Locked rows, from the last up, go below everything else: the separator first.
    OptionListRows result;
    result.m_rows.reserve(rows.size());
    for (const OptionListRow &row : rows) {
        if (!row.locked)
            result.m_rows.push_back(row);
    }
    // If A and B of the rows B, D, C, A are locked, the result is D, C, separator, A, B.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        if (it->locked) {
            result.m_rows.push_back(*it);
            result.m_rows.back().caption.prepend(kLockedIndent);
        }
    }
    return result;
}

// Captions are matched exactly, so the separator and the locked rows are found only with their
// indent in front.
int OptionListRows::indexOf(const QString &caption) const
{
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].caption == caption)
            return int(i);
    }
    return -1;
}

// A row out of range gives an unchanged copy. The hint is passed back in so that setTexts() can
// compare it with the new value.
OptionListRows OptionListRows::withValue(int row, const QString &value) const
{
    OptionListRows copy = *this;
    if (row >= 0 && row < size()) {
        OptionListRow &r = copy.m_rows[std::size_t(row)];
        r.setTexts(value, r.hint);
    }
    return copy;
}
