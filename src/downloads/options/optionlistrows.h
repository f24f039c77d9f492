#pragma once
// What the option list `lv_conf` shows: aria2's global options with their values and
// defaults, the four settings of the secure RPC channel, and the options the service's
// command line fixes, greyed below a separator row. Built from the option sets without
// any widget; the list model shows it and never changes it.

#include <QString>

#include <cstdint>
#include <vector>

class JsonNode;

// The colour a cell of the value or default column is drawn in.
enum class OptionColor : std::uint8_t {
    Standard,  // the list's own text colour
    Grey,      // the system's grey text: a locked row
    Red,       // #FF0000: the value differs from the default
    Blue,      // #0000FF: the value column of a row at its default
};

struct OptionListRow
{
    // The option name; "*" + the setting's name for a secure-RPC row; two blanks in
    // front for the separator and the locked rows below it.
    QString caption;
    QString value;
    QString hint;  // the default, or a hint for a secure-RPC row
    bool locked = false;  // the separator and the rows below it: no menu, no edit
    QString note;         // what the user should know when setting it; the row's tooltip
    OptionColor valueColor = OptionColor::Standard;
    OptionColor hintColor = OptionColor::Standard;

    bool secure() const { return caption.startsWith(u'*'); }
    // Sets value and hint and works out the colours from them.
    void setTexts(const QString &newValue, const QString &newHint);
};

// The values of the secure-RPC settings, as the rows show them.
struct SecureRpcValues
{
    QString secure;       // "true" or "false"
    QString vhost;
    QString certificate;
    QString privateKey;

    // From the settings store.
    static SecureRpcValues fromSettings();
};

class OptionListRows
{
public:
    // Caption of the separator row above the locked options.
    static const QString SeparatorCaption;
    // Hints of the secure-RPC rows.
    static const QString SecureHint;
    static const QString VhostHint;
    static const QString CertificateHint;
    static const QString PrivateKeyHint;
    // Notes of the two rows about the number of downloads at once: the maximum (while
    // the optimisation may exceed it) and the optimisation.
    static const QString MaxConcurrentNote;
    static const QString OptimizeConcurrentNote;

    // The rows, top to bottom: the secure-RPC rows (*rpc-secure, *rpc-vhost,
    // *rpc-certificate, *rpc-private-key); the options whose value differs from their
    // default in option order; those at their default in reverse option order; then
    // the separator and the locked options, in the reverse of the order they had
    // above it. The options are `overrides` followed by the `live` ones it lacks (an
    // override wins); `defaults` gives each its default (empty when absent); a name
    // among the members of `locked` is locked. The row of optimize-concurrent-downloads
    // carries its note, and so does max-concurrent-downloads while that is on.
    static OptionListRows build(const JsonNode &overrides, const JsonNode &live, const JsonNode &defaults,
                                const JsonNode &locked, const SecureRpcValues &secure);

    const std::vector<OptionListRow> &rows() const { return m_rows; }
    int size() const { return int(m_rows.size()); }
    const OptionListRow &at(int row) const { return m_rows.at(std::size_t(row)); }
    // Row of that caption; -1 when none.
    int indexOf(const QString &caption) const;
    // The same rows with one row's value replaced (colours worked out again).
    OptionListRows withValue(int row, const QString &value) const;

private:
    std::vector<OptionListRow> m_rows;
};
