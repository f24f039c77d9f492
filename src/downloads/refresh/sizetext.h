#pragma once
// FormatSize as UTF-8 bytes, for the refresh pass: it writes three size texts per
// download a second straight into trees, where the QString round trip of FormatSize
// would cost more than everything else it does. Gives exactly FormatSize's text.

#include <cstdint>
#include <string>

std::string SizeText(std::uint64_t bytes, int decimals);
