#include "base/json_reader.h"

#include "base/json_writer.h"

#include <optional>
#include <vector>

namespace tamberlyn {

namespace {

using nlohmann::json;

enum class RepeatedKeys { KeepLast, Refuse };

// Builds the value from the parser's events, so that nesting can be refused while the text is
// read: nlohmann's own reader would first build the whole tree (a line of ten million "[" costs
// hundreds of megabytes) and only a recursive walk could measure it afterwards.
class BoundedBuilder final : public nlohmann::json_sax<json> {
public:
    explicit BoundedBuilder(RepeatedKeys repeated_keys)
        : m_repeated_keys(repeated_keys)
    {
    }

    bool null() override { return add(json(nullptr)); }
    bool boolean(bool value) override { return add(json(value)); }
    bool number_integer(number_integer_t value) override { return add(json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return add(json(value)); }
    bool number_float(number_float_t value, const string_t&) override { return add(json(value)); }
    bool string(string_t& value) override { return add(json(std::move(value))); }
    // Only the binary formats carry these; JSON text never does.
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override { return open(json::object()); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override
    {
        json& object = *m_open.back();
        if (object.contains(name) && m_repeated_keys == RepeatedKeys::Refuse && !m_repeated_key)
            m_repeated_key = name;
        m_member = &object[name];
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    json take() { return std::move(m_root); }
    const std::optional<std::string>& repeated_key() const { return m_repeated_key; }

private:
    // Places a finished value where the text put it and returns where it now lives. Pointers to
    // the open containers stay valid: only the innermost one ever grows.
    json* add_at_place(json&& value)
    {
        if (m_open.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        json& container = *m_open.back();
        if (container.is_array()) {
            container.push_back(std::move(value));
            return &container.back();
        }
        *m_member = std::move(value);
        return m_member;
    }

    bool add(json&& value)
    {
        add_at_place(std::move(value));
        return true;
    }

    bool open(json&& empty_container)
    {
        if (m_open.size() >= MAX_JSON_DEPTH)
            return false;
        m_open.push_back(add_at_place(std::move(empty_container)));
        return true;
    }

    bool close()
    {
        m_open.pop_back();
        return true;
    }

    RepeatedKeys m_repeated_keys;
    json m_root;
    std::vector<json*> m_open;
    json* m_member = nullptr;
    std::optional<std::string> m_repeated_key;
};

Result<json> parse_bounded(std::string_view text, RepeatedKeys repeated_keys)
{
    // The parser takes a NUL byte for the end of the text and would accept whatever follows it.
    // No valid JSON text holds one: inside a string it must be escaped.
    if (text.find('\0') != std::string_view::npos)
        return make_error("invalid JSON");
    BoundedBuilder builder(repeated_keys);
    // A false from the builder or a syntax error ends the parse at once; `strict` refuses
    // anything but white space after the value.
    bool parsed = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, /*strict=*/true);
    if (!parsed)
        return make_error("invalid JSON");
    if (builder.repeated_key())
        return make_error("duplicate field `" + *builder.repeated_key() + "`");
    return builder.take();
}

}

Result<json> parse_json(std::string_view text) { return parse_bounded(text, RepeatedKeys::KeepLast); }

Result<json> parse_json_strict(std::string_view text)
{
    // nlohmann's parser quietly skips a UTF-8 byte-order mark; our files must not start with one.
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB
        && static_cast<unsigned char>(text[2]) == 0xBF)
        return make_error("expected value at line 1 column 1");
    return parse_bounded(text, RepeatedKeys::Refuse);
}

std::string describe_json_value(const json& value)
{
    switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + json_f64(value.get<double>()) + "`";
    case json::value_t::string: return "string " + json_string(value.get<std::string>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
    }
}

}
