/*
 * Builds JSON text in one pass into a single string. Every value method calls before_value first,
 * which writes the comma and, in pretty style, the line break and indentation that the depth and
 * two flags call for. The container steps update those flags. The free functions share the number
 * and string forms, so a value looks the same alone and inside a document.
 */
#include "base/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace tamberlyn {

namespace {

void append_escaped(std::string& out, std::string_view text)
{
    out.push_back('"');
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (byte < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", byte);
                out += buffer;
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
}

// Lays out shortest round-trip digits in the one form the program's files and events use:
// plain decimal notation for moderate exponents ("0.001234", "12340000000.0"), otherwise
// scientific notation with a bare exponent ("1e20", "1.5e-7").
template <class Float> std::string format_shortest(Float value, int max_plain_exponent, int min_plain_exponent)
{
    if (std::isnan(value) || std::isinf(value))
        return "null";  // JSON has no such numbers
    char buffer[64];
    // With no precision given, to_chars gives the shortest digits that read back to the same
    // value, so 1234.5 becomes "1.2345e+03".
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (ec != std::errc())
        return "null";
    std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));

    std::string result;
    std::size_t pos = 0;
    if (sci[0] == '-') {
        result.push_back('-');
        pos = 1;
    }
    auto e_pos = sci.find('e');
    std::string digits;
    for (std::size_t i = pos; i < e_pos; ++i) {
        if (sci[i] != '.')
            digits.push_back(sci[i]);
    }
    int exponent = std::stoi(std::string(sci.substr(e_pos + 1)));
    auto length = static_cast<int>(digits.size());
    // The value is 0.digits * 10^kk.
    int kk = exponent + 1;

    // Zero prints as "0e+00", and a negative zero keeps its sign: "-0.0".
    if (digits == "0") {
        result += "0.0";
    } else if (length <= kk && kk <= max_plain_exponent) {
        result += digits;
        result.append(static_cast<std::size_t>(kk - length), '0');
        result += ".0";
    } else if (0 < kk && kk <= max_plain_exponent) {
        result += digits.substr(0, static_cast<std::size_t>(kk));
        result.push_back('.');
        result += digits.substr(static_cast<std::size_t>(kk));
    } else if (min_plain_exponent < kk && kk <= 0) {
        result += "0.";
        result.append(static_cast<std::size_t>(-kk), '0');
        result += digits;
    } else {
        // With json_f64, 1e20 has kk 21, past the maximum of 16, so it gives "1e20"; 1.5e-7 gives
        // "1.5e-7".
        result.push_back(digits[0]);
        if (length > 1) {
            result.push_back('.');
            result += digits.substr(1);
        }
        result.push_back('e');
        result += std::to_string(kk - 1);
    }
    return result;
}

}

std::string json_string(std::string_view text)
{
    std::string out;
    append_escaped(out, text);
    return out;
}

// Plain notation covers magnitudes from 1e-5 up to just below 1e16; json_f32's limits give 1e-6 to
// just below 1e13.
std::string json_f64(double value) { return format_shortest(value, 16, -5); }

std::string json_f32(float value) { return format_shortest(value, 13, -6); }

void JsonWriter::newline_and_indent()
{
    m_out.push_back('\n');
    m_out.append(static_cast<std::size_t>(m_depth) * 2, ' ');
}

void JsonWriter::before_value()
{
    // A value right after its key stays on the key's line and takes no comma.
    if (m_after_key) {
        m_after_key = false;
        return;
    }
    if (m_depth == 0)
        return;
    if (!m_first_in_container)
        m_out.push_back(',');
    m_first_in_container = false;
    if (m_style == Style::Pretty)
        newline_and_indent();
}

JsonWriter& JsonWriter::open_container(char bracket)
{
    before_value();
    m_out.push_back(bracket);
    ++m_depth;
    m_first_in_container = true;
    return *this;
}

JsonWriter& JsonWriter::close_container(char bracket)
{
    --m_depth;
    // A container closed with no members stays "{}" or "[]" on one line. Otherwise, in pretty
    // style, the closing bracket goes on its own line at the outer depth, so {"a":1} becomes three
    // lines: {, then two spaces and "a": 1, then }.
    if (m_style == Style::Pretty && !m_first_in_container)
        newline_and_indent();
    m_out.push_back(bracket);
    // The flags are not kept per level: the closed container was itself a member of the enclosing
    // one, so that one is no longer empty and its next member needs a comma.
    m_first_in_container = false;
    return *this;
}

JsonWriter& JsonWriter::begin_object() { return open_container('{'); }

JsonWriter& JsonWriter::end_object() { return close_container('}'); }

JsonWriter& JsonWriter::begin_array() { return open_container('['); }

JsonWriter& JsonWriter::end_array() { return close_container(']'); }

JsonWriter& JsonWriter::key(std::string_view name)
{
    before_value();
    append_escaped(m_out, name);
    m_out.push_back(':');
    if (m_style == Style::Pretty)
        m_out.push_back(' ');
    m_after_key = true;
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view text)
{
    before_value();
    append_escaped(m_out, text);
    return *this;
}

JsonWriter& JsonWriter::boolean(bool value)
{
    before_value();
    m_out += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null()
{
    before_value();
    m_out += "null";
    return *this;
}

JsonWriter& JsonWriter::f64(double value)
{
    before_value();
    m_out += json_f64(value);
    return *this;
}

JsonWriter& JsonWriter::u32(std::uint32_t value)
{
    before_value();
    m_out += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::raw(std::string_view json)
{
    before_value();
    m_out += json;
    return *this;
}

}
