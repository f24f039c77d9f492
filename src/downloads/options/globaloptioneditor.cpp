/*
 * Lists, changes and restores aria2's global options through one path: ApplyGlobalOption sends an
 * option to the running service and, only once it is taken, updates the overrides and saves them.
 * The edit, add, restore and tracker operations go through it, except that rows whose caption
 * starts with "*" are written straight to the settings by storeSecureSetting. Overrides and
 * first-taken defaults live in the Runtime, not in this object. RefreshConfList fills those
 * defaults when they are empty, and later comparisons use them with this start's drawn values laid
 * on top.
 */
#include "globaloptioneditor.h"

#include "aria2/aria2globaloptions.h"
#include "aria2/aria2requests.h"
#include "aria2/lockedoptions.h"
#include "aria2/servicecommandline.h"
#include "aria2/trackerlist.h"

#include "common/json/jsontree.h"
#include "common/util/prompts.h"
#include "common/settings/runtime.h"
#include "common/settings/settingkeys.h"

const QString GlobalOptionEditor::RejectedText =
    QStringLiteral("部分全局配置值有限制/或者是禁止修改的,请重新操作多几次");
const QString GlobalOptionEditor::NotRunningText = QStringLiteral("服务未启动,无法全局修改");

namespace {

constexpr int kDialogWidth = 600;
constexpr int kValueBoxHeight = 200;  // a third of the dialog
// Positions of the boxes in the add and edit dialogs.
constexpr int kNameBox = 1;
// An index into form.controls, where 0 is the leading label: both dialogs must add label, name box
// and value box in this order.
constexpr int kValueBox = 2;
// Values such as the tracker list are long: several lines.
constexpr DialogControl::Kind kValueBoxKind = DialogControl::Kind::Memo;
// A tracker list shorter than this is a failed download.
constexpr int kMinTrackerListLength = 200;

const QString kSubmitButton = QStringLiteral(R"({"Caption":"提交","ModalResult":1})");
const QString kCancelButton = QStringLiteral(R"({"Caption":"取消","ModalResult":2})");
const QString kRestoreButton = QStringLiteral(R"({"Caption":"恢复默认","ModalResult":3})");
// Must equal the ModalResult in kRestoreButton, since EditGlobalOption compares the dialog's
// result with it.
constexpr int kRestoreResult = 3;

DialogControl label(const QString &text)
{
    DialogControl c;
    c.kind = DialogControl::Kind::Label;
    c.text = text;
    return c;
}

DialogControl nameBox(const QString &text, bool readOnly)
{
    DialogControl c;
    c.kind = DialogControl::Kind::Edit;
    c.text = text;
    c.placeholder = QStringLiteral("配置名");
    c.width = kDialogWidth;
    c.readOnly = readOnly;
    return c;
}

DialogControl valueBox(const QString &text, const QString &hint)
{
    DialogControl c;
    c.kind = kValueBoxKind;
    c.text = text;
    c.placeholder = hint;
    c.width = kDialogWidth;
    c.height = kValueBoxHeight;
    return c;
}

bool isLocked(const QString &name)
{
    return LockedRpcOptions().contains(name.toStdString());
}

} // namespace

GlobalOptionEditor::GlobalOptionEditor(Runtime &runtime)
    : m_rt(runtime), m_requests(std::make_unique<Aria2Requests>(runtime))
{
}

// Defined here, where Aria2Requests is a complete type; the header only declares it, and the
// unique_ptr needs the full type to delete it.
GlobalOptionEditor::~GlobalOptionEditor() = default;

QCoro::Task<OptionListRows> GlobalOptionEditor::RefreshConfList()
{
    // Stays empty while the service is stopped, so the only aria2 options listed then are the
    // overrides.
    JsonNode live = JsonNode::object();
    if (m_rt.IsRunning)
        live = co_await Aria2GlobalOptions::liveConf(*m_requests, m_rt);
    // Has to come before build(): without defaults, each non-empty value would count as changed.
    if (m_rt.defaultOptions().isEmpty())
        co_await takeDefaults();
    co_return OptionListRows::build(m_rt.userOptions(), live, defaults(), LockedRpcOptions(),
                                 SecureRpcValues::fromSettings());
}

JsonNode GlobalOptionEditor::defaults() const
{
    // The service draws its browser identity afresh at each start and records that
    // start's options before it pushes the user's: compared with the first start's
    // values, a restart would show them as changed by the user.
    JsonNode defaults = m_rt.defaultOptions();
    JsonNode thisStart;
    const QString text = setting::Aria2DefaultOptions.value();
    // Without a usable record of this start, the first-taken defaults are used as they are.
    if (text.isEmpty() || !thisStart.parse(text) || !thisStart.isObject())
        return defaults;
    for (const QString &name : ServiceCommandLine::DrawnAtEachStart()) {
        const std::string key = name.toStdString();
        if (const JsonNode *value = thisStart.find(key))
            defaults.set(key, *value);
    }
    return defaults;
}

QCoro::Task<> GlobalOptionEditor::takeDefaults()
{
    // The service start keeps aria2's options before it pushes the user's: those are
    // the defaults. Read now, aria2 would report the user's options as its defaults.
    JsonNode kept;
    const QString text = setting::Aria2DefaultOptions.value();
    if (!text.isEmpty() && kept.parse(text) && kept.isObject() && !kept.isEmpty()) {
        m_rt.defaultOptions() = std::move(kept);
        co_return;
    }
    // The unusable record is cleared first, so the parse below cannot pick it up again.
    setting::Aria2DefaultOptions.clear();
    if (!m_rt.IsRunning || !co_await Aria2GlobalOptions::keepDefaults(*m_requests, m_rt, true))
        co_return;
    JsonNode taken;
    if (taken.parse(setting::Aria2DefaultOptions.value()) && taken.isObject())
        m_rt.defaultOptions() = std::move(taken);
}

// Writes the whole override set in encoded form, so it must follow a change to userOptions() for
// that change to outlast the program.
void GlobalOptionEditor::saveOverrides()
{
    setting::Aria2Options.set(m_rt.Encode(m_rt.userOptions().toText(true)));
}

// The arguments are taken by value because the coroutine may suspend, and a reference to the
// caller's text could dangle by the time it resumes.
QCoro::Task<bool> GlobalOptionEditor::ApplyGlobalOption(QString name, QString value)
{
    const QString key = name.trimmed().toLower();
    // A blank name fails without a notice; the add dialog then simply opens again.
    if (key.isEmpty())
        co_return false;
    const QString text = value.trimmed();
    bool taken = false;
    // A stopped service or a locked name leaves `taken` false without a request, so both end in
    // the same failure branch as a refusal by aria2. A locked name gets RejectedText while the
    // service runs, NotRunningText otherwise.
    if (m_rt.IsRunning && !isLocked(key)) {
        JsonNode change = JsonNode::object();
        change.add(key.toStdString(), JsonNode(text));
        taken = co_await Aria2GlobalOptions::updateGlobalConf(*m_requests, std::move(change));
    }
    if (!taken) {
        ShowNotice(name.trimmed() + QStringLiteral("\r\n") + (m_rt.IsRunning ? RejectedText : NotRunningText), 2);
        co_return false;
    }

    const std::string member = key.toStdString();
    JsonNode &overrides = m_rt.userOptions();
    // Overrides of another kind are replaced by a fresh object before the member is set.
    if (!overrides.isObject())
        overrides = JsonNode::object();
    // Set first, then dropped again if it equals the default. With a default of "5", entering "8"
    // keeps an override, while entering "5" afterwards removes it. An option whose default is
    // missing or not a string keeps its override.
    overrides.set(member, JsonNode(text));
    // Must stay a named local: defaults() returns a copy, and `def` points into it.
    const JsonNode current = defaults();
    const JsonNode *def = current.find(member);
    if (def && def->isString() && def->toString() == text)
        overrides.remove(member);
    saveOverrides();
    co_return true;
}

QCoro::Task<std::optional<QString>> GlobalOptionEditor::EditGlobalOption(OptionListRow row)
{
    if (row.locked)
        co_return std::nullopt;
    const QString name = row.caption;
    const QString def = row.hint;
    DialogForm form;
    form.caption = QStringLiteral("编辑全局配置:") + name;
    form.controls << label(QStringLiteral("配置名:") + name) << nameBox(name, true)
                  << valueBox(row.value, QStringLiteral("默认值:") + def)
                  << label(QStringLiteral("默认值(小写): ") + def + QStringLiteral(", 参考值:true,false,0"));
    if (!row.note.isEmpty())
        form.controls << label(row.note);
    form.buttons << kSubmitButton << kCancelButton;
    // Restoring is offered only when there is an override to drop.
    if (m_rt.userOptions().contains(name.toStdString()))
        form.buttons << kRestoreButton;

    // The form keeps what the user typed, so after a refusal the dialog opens again with those
    // texts.
    for (;;) {
        const int result = RunDialog(form);
        const QString n = form.controls[kNameBox].text.trimmed();
        const QString text = form.controls[kValueBox].text.trimmed();
        // A secure-RPC row never loops: submitting stores the setting, and any other result leaves
        // it alone. Cutting off the "*" turns "*rpc-vhost" into the setting name "rpc-vhost".
        if (n.startsWith(u'*'))
            co_return result == DialogOk ? storeSecureSetting(n.mid(1), text) : std::nullopt;
        if (result == DialogOk) {
            if (co_await ApplyGlobalOption(n, text))
                co_return text;
            continue;
        }
        // A failed restore ends the edit just as a cancel does, unlike a failed submit, which asks
        // again.
        if (result == kRestoreResult && co_await ApplyGlobalOption(name, def))
            co_return def.trimmed();
        co_return std::nullopt;
    }
}

std::optional<QString> GlobalOptionEditor::storeSecureSetting(const QString &settingName, const QString &text)
{
    // Paths keep their case; the switch and the host name are lower case.
    if (settingName == setting::RpcSecure.name()) {
        setting::RpcSecure.set(text.toLower() == u"true");
        // Read back so that the row shows the stored switch, not the typed text: "TRUE" comes back
        // as "true", and "yes" is stored as off and comes back as "false".
        return SecureRpcValues::fromSettings().secure;
    }
    if (settingName == setting::RpcVirtualHost.name())
        return setting::RpcVirtualHost.set(text.toLower());
    if (settingName == setting::RpcCertificate.name())
        return setting::RpcCertificate.set(text);
    if (settingName == setting::RpcPrivateKey.name())
        return setting::RpcPrivateKey.set(text);
    // An unknown name stores nothing, and callers take the empty result as "unchanged".
    return std::nullopt;
}

QCoro::Task<bool> GlobalOptionEditor::AddGlobalOption()
{
    DialogForm form;
    form.caption = QStringLiteral("增加全局配置");
    form.controls << label(QStringLiteral("配置名:")) << nameBox(QString(), false)
                  << valueBox(QString(), QStringLiteral("配置值"))
                  << label(QStringLiteral("所有信息均为小写. 自动识别成功与否"));
    form.buttons << kSubmitButton << kCancelButton;
    // ApplyGlobalOption has already shown why aria2 refused a value, so the loop only has to offer
    // the same form again.
    for (;;) {
        if (RunDialog(form) != DialogOk)
            co_return false;
        if (co_await ApplyGlobalOption(form.controls[kNameBox].text.toLower(), form.controls[kValueBox].text))
            co_return true;
    }
}

QCoro::Task<std::optional<QString>> GlobalOptionEditor::RestoreDefault(OptionListRow row)
{
    if (row.locked)
        co_return std::nullopt;
    // Stays empty when the restore fails, which also suppresses the success notice. For an
    // ordinary row the hint is the default, so applying it makes ApplyGlobalOption drop the
    // override.
    std::optional<QString> value;
    if (row.secure()) {
        // A secure-RPC row's hint is no value: back to "off" and empty paths.
        const QString name = row.caption.mid(1);
        value = storeSecureSetting(name, name == setting::RpcSecure.name() ? QStringLiteral("false") : QString());
    } else if (co_await ApplyGlobalOption(row.caption, row.hint)) {
        value = row.hint.trimmed();
    }
    if (value)
        ShowNotice(QStringLiteral("配置恢复默认成功!"), 0);
    co_return value;
}

// An option the service does not report is shown with nothing after the "=". Commas become line
// breaks, so "a,b" takes two lines.
QCoro::Task<QString> GlobalOptionEditor::LiveValueText(QString name)
{
    const JsonNode live = co_await Aria2GlobalOptions::liveConf(*m_requests, m_rt);
    const JsonNode *value = live.find(name.toStdString());
    QString text = value ? value->toString() : QString();
    text.replace(u',', QStringLiteral("\r\n"));
    co_return QStringLiteral("当前RPC配置值：") + name + QStringLiteral(" = ") + text;
}

QCoro::Task<Result<QString>> GlobalOptionEditor::SaveLiveConf()
{
    const QString path = m_rt.BaseDir + QStringLiteral("/Conf.json");
    const JsonNode live = co_await Aria2GlobalOptions::liveConf(*m_requests, m_rt);
    // A failed save is passed on to the caller, without a notice from here.
    if (const Result<> saved = live.saveFile(path, true, true); !saved)
        co_return saved.failure();
    co_return path;
}

QCoro::Task<bool> GlobalOptionEditor::UpdateTrackers()
{
    setting::TrackersUpdated.set(QStringLiteral("update"));
    const QString trackers = co_await TrackerList::fetchAsync(m_rt);
    // The size is in characters: 199 is refused, 200 goes on. A refusal leaves the bt-tracker
    // override as it was and puts the list's URL on the clipboard.
    if (trackers.size() < kMinTrackerListLength) {
        const QString url = TrackerList::url();
        ShowNotice(QStringLiteral("无法读取更新Trackerslist！网址:") + url, 0);
        CopyToClipboard(url);
        co_return false;
    }
    // Goes the ordinary way, so the list is also kept as an override, and a refusal has already
    // shown its notice.
    if (!co_await ApplyGlobalOption(QStringLiteral("bt-tracker"), trackers))
        co_return false;
    ShowNotice(QStringLiteral("更新Trackerslist完成！更新: ") + QString::number(trackers.size()), 0);
    co_return true;
}
