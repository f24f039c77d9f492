// The rows of the option list: order (secure-RPC rows, changed options, options at their
// default, the separator, the locked options) and the colour of each cell.
#include "aria2/lockedoptions.h"
#include "common/json/jsontree.h"
#include "downloads/options/optionlistrows.h"

#include <gtest/gtest.h>

namespace {

// The table rows fill these fields by position, so their order must match the initialisers. The
// hint text is not part of it; the test checks it separately for the rows where it matters.
struct Expected
{
    const char *caption;
    const char *value;
    OptionColor valueColor;
    OptionColor hintColor;
    bool locked;
};

// The certificate path mixes upper and lower case, so a build that changed its case would be
// noticed. All tests here pass these values, which put four rows at the top of the list.
SecureRpcValues secureValues()
{
    SecureRpcValues s;
    s.secure = "false";
    s.vhost = "";
    s.certificate = "/Keys/Cert.PEM";
    s.privateKey = "";
    return s;
}

} // namespace

TEST(OptionListRows, OrderAndColours)
{
    // "listen-port" is overridden and also locked. The lock decides where the row goes, among the
    // grey ones, while the override still supplies its value, 7000.
    const JsonNode overrides = JsonNode::fromJson(R"({"max-concurrent-downloads":"5","listen-port":"7000"})");
    const JsonNode live = JsonNode::fromJson(
        R"({"bt-tracker":"","dir":"/d","listen-port":"6881-6999","max-concurrent-downloads":"30",
            "rpc-listen-port":"1234","split":"5"})");
    // The defaults differ from the live values in "dir" alone, "/x" against "/d". That row
    // therefore counts as changed without an override, whereas "max-concurrent-downloads" is
    // changed through its override.
    const JsonNode defaults = JsonNode::fromJson(
        R"({"bt-tracker":"","dir":"/x","listen-port":"6881-6999","max-concurrent-downloads":"30",
            "rpc-listen-port":"1234","split":"5"})");
    const OptionListRows rows = OptionListRows::build(overrides, live, defaults, LockedRpcOptions(), secureValues());

    using C = OptionColor;
    // Four secure-RPC rows, two changed, two at their default, one separator and two locked rows
    // make 11. "bt-tracker" shows that an option with an empty value still gets a row.
    const Expected expected[] = {
        {"*rpc-secure", "false", C::Red, C::Red, false},
        {"*rpc-vhost", "", C::Red, C::Red, false},
        {"*rpc-certificate", "/Keys/Cert.PEM", C::Red, C::Red, false},
        {"*rpc-private-key", "", C::Red, C::Red, false},
        // Changed: the override wins over the live value.
        {"max-concurrent-downloads", "5", C::Red, C::Red, false},
        {"dir", "/d", C::Red, C::Red, false},
        // At their default, in reverse order.
        {"split", "5", C::Blue, C::Standard, false},
        {"bt-tracker", "", C::Blue, C::Standard, false},
        // The separator, then the locked options in reverse of their order above.
        {"   *以下配置禁修改* ", "", C::Grey, C::Grey, true},
        {"  rpc-listen-port", "1234", C::Grey, C::Grey, true},
        {"  listen-port", "7000", C::Grey, C::Grey, true},
    };
    // The loop reads expected[i] up to rows.size(), so a different count has to end the test here.
    ASSERT_EQ(rows.size(), int(std::size(expected)));
    for (int i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const OptionListRow &r = rows.at(i);
        EXPECT_EQ(r.caption, QString::fromUtf8(expected[i].caption));
        EXPECT_EQ(r.value, QString::fromUtf8(expected[i].value));
        EXPECT_EQ(r.valueColor, expected[i].valueColor);
        EXPECT_EQ(r.hintColor, expected[i].hintColor);
        EXPECT_EQ(r.locked, expected[i].locked);
    }
    // The hint shows 30, which is both the live value and the default, while the value cell of the
    // same row shows the override 5.
    EXPECT_EQ(rows.at(4).hint, "30");
    EXPECT_EQ(rows.at(0).hint, OptionListRows::SecureHint);
    EXPECT_EQ(rows.at(1).hint, OptionListRows::VhostHint);
    EXPECT_EQ(rows.at(2).hint, OptionListRows::CertificateHint);
    EXPECT_EQ(rows.at(3).hint, OptionListRows::PrivateKeyHint);
    EXPECT_TRUE(rows.at(2).secure());
    EXPECT_FALSE(rows.at(4).secure());
}

TEST(OptionListRows, WithoutServiceOnlyOverridesShowAndAChangedValueIsRecoloured)
{
    const JsonNode overrides = JsonNode::fromJson(R"({"split":"8"})");
    const JsonNode none = JsonNode::object();
    // Empty live and default objects stand for a service that is not running; the option rows then
    // come from the overrides alone.
    const OptionListRows rows = OptionListRows::build(overrides, none, none, LockedRpcOptions(), secureValues());
    ASSERT_EQ(rows.size(), 6);  // four secure-RPC rows, the option, the separator
    const int split = rows.indexOf("split");
    // The four secure-RPC rows take positions 0 to 3, so the first option is at 4. With no default
    // known its hint is empty.
    ASSERT_EQ(split, 4);
    EXPECT_EQ(rows.at(split).hint, "");
    EXPECT_EQ(rows.at(split).valueColor, OptionColor::Red);

    // Value and hint are now both empty, and the row takes the colours of an option at its
    // default. The change is made in a copy, so callers must use the returned rows.
    const OptionListRows edited = rows.withValue(split, "");
    EXPECT_EQ(edited.at(split).value, "");
    EXPECT_EQ(edited.at(split).valueColor, OptionColor::Blue);
    EXPECT_EQ(edited.at(split).hintColor, OptionColor::Standard);
    EXPECT_EQ(rows.at(split).value, "8");  // the rows it came from stay as they were
}

TEST(OptionListRows, TheMaximumOfDownloadsSaysWhenTheOptimisationMayExceedIt)
{
    const JsonNode live = JsonNode::fromJson(
        R"({"max-concurrent-downloads":"30","optimize-concurrent-downloads":"true","split":"5"})");
    // With defaults equal to the live values, the overrides are the only thing that differs
    // between the cases.
    const JsonNode defaults = live;
    // A missing row gives "(no row)" instead of an empty text. Otherwise a row that had vanished
    // would pass the checks that expect no note.
    const auto noteOf = [](const OptionListRows &rows, const char *caption) {
        const int i = rows.indexOf(QString::fromLatin1(caption));
        return i >= 0 ? rows.at(i).note : QStringLiteral("(no row)");
    };
    // The live value is "true" throughout, so an override of "false" must win over it. "FALSE "
    // checks that letter case and a trailing space do not matter; there the maximum has no
    // override, and its row comes from the live values.
    const struct
    {
        const char *overrides;
        bool noted;
    } cases[] = {
        {R"({"max-concurrent-downloads":"3"})", true},                                     // on, as the service starts
        {R"({"max-concurrent-downloads":"3","optimize-concurrent-downloads":"false"})", false},  // turned off
        {R"({"optimize-concurrent-downloads":"FALSE "})", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.overrides);
        const OptionListRows rows = OptionListRows::build(JsonNode::fromJson(c.overrides), live, defaults,
                                                          LockedRpcOptions(), secureValues());
        EXPECT_EQ(noteOf(rows, "max-concurrent-downloads"), c.noted ? OptionListRows::MaxConcurrentNote : QString());
        // This option carries its own note whether it is on or off; only the note on the maximum
        // depends on the setting.
        EXPECT_EQ(noteOf(rows, "optimize-concurrent-downloads"), OptionListRows::OptimizeConcurrentNote);
        EXPECT_EQ(noteOf(rows, "split"), QString());
    }
    // Without the service the stored choice alone decides; unset, the service starts with it on.
    const OptionListRows offline = OptionListRows::build(JsonNode::fromJson(R"({"max-concurrent-downloads":"3"})"),
                                                         JsonNode::object(), JsonNode::object(), LockedRpcOptions(),
                                                         secureValues());
    EXPECT_EQ(noteOf(offline, "max-concurrent-downloads"), OptionListRows::MaxConcurrentNote);
    // The note must tell the user which option to change, and to what value, for the maximum to
    // hold.
    EXPECT_TRUE(OptionListRows::MaxConcurrentNote.contains(QStringLiteral("optimize-concurrent-downloads 改为 false")));
}
