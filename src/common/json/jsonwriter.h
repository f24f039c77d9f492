#pragma once
// JSON text out of a tree: compact, or indented by two spaces. Numbers are written in
// their shortest exact form; strings keep their UTF-8 and escape only what JSON requires.

#include <cstdint>
#include <string>
#include <string_view>

class JsonNode;

class JsonWriter
{
public:
    // Appends the node as JSON text; `depth` is the indentation level it starts at.
    static void write(std::string &out, const JsonNode &node, bool indented, int depth = 0);

    static void appendInt(std::string &out, std::int64_t v);
    // JSON has no NaN or infinity: those are written as null.
    static void appendDouble(std::string &out, double d);
    // The text in quotes, escaped.
    static void appendString(std::string &out, std::string_view s);
};
