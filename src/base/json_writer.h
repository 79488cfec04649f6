#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tamberlyn {

// Writes JSON by the program's one set of rules: only the quotation mark, the backslash and the
// control characters are escaped; floating-point numbers take the shortest form that reads back
// to the same value, whole values keeping ".0"; compact, or pretty with two-space indentation.
// Objects and arrays are written in the order the caller adds their members. Nothing fails and
// nothing is checked: the caller balances every begin with its end and puts a key before each
// member of an object. NaN and the infinities, which JSON lacks, are written as null.
class JsonWriter {
public:
    enum class Style { Compact, Pretty };

    explicit JsonWriter(Style style = Style::Compact)
        : m_style(style)
    {
    }

    JsonWriter& begin_object();
    JsonWriter& end_object();
    JsonWriter& begin_array();
    JsonWriter& end_array();
    JsonWriter& key(std::string_view name);

    JsonWriter& string(std::string_view text);
    JsonWriter& boolean(bool value);
    JsonWriter& null();
    JsonWriter& f64(double value);
    JsonWriter& u32(std::uint32_t value);
    JsonWriter& raw(std::string_view json);  // an already written JSON value, copied unchecked

    // The text so far, owned by the writer.
    const std::string& text() const { return m_out; }
    // Moves the text out; the writer is then spent.
    std::string take() { return std::move(m_out); }

private:
    void before_value();
    JsonWriter& open_container(char bracket);
    JsonWriter& close_container(char bracket);
    void newline_and_indent();

    Style m_style;
    std::string m_out;
    int m_depth = 0;
    bool m_first_in_container = true;
    bool m_after_key = false;
};

// The value forms on their own, for the few places that need one outside a document.
std::string json_string(std::string_view text);
std::string json_f64(double value);
std::string json_f32(float value);

}
