/*
 * Picks the largest binary unit the byte count reaches and prints the quotient through
 * std::to_chars, which ignores the locale.
 */
#include "sizetext.h"

#include <algorithm>
#include <charconv>

std::string SizeText(std::uint64_t bytes, int decimals)
{
    constexpr std::uint64_t kb = 1024, mb = kb * 1024, gb = mb * 1024, tb = gb * 1024;
    // With at most 15 decimals the text fits buf: the largest quotient, just under 2^64 / 2^40,
    // has 8 digits before the point.
    decimals = std::clamp(decimals, 0, 15);
    char buf[64];
    // Whole bytes take no decimals, so 1023 gives "1023 Byt" while 1536 with two decimals gives
    // "1.50 KB".
    if (bytes < kb) {
        const auto res = std::to_chars(buf, buf + sizeof buf, bytes);
        return std::string(buf, res.ptr) + " Byt";
    }
    std::uint64_t unit = kb;
    const char *name = " KB";
    if (bytes >= tb) {
        unit = tb;
        name = " TB";
    } else if (bytes >= gb) {
        unit = gb;
        name = " GB";
    } else if (bytes >= mb) {
        unit = mb;
        name = " MB";
    }
    // Correctly rounded fixed notation, the same digits QString::number(d, 'f', n) gives.
    const double value = static_cast<double>(bytes) / static_cast<double>(unit);
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    return std::string(buf, res.ptr) + name;
}
