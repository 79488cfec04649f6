#pragma once

#include <string>
#include <utility>
#include <variant>

// Errors travel as values: a human-readable message, never an exception or an error code.
namespace tamberlyn {

struct Error {
    std::string message;
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }

// The system's own description of an errno value ("No such file or directory").
std::string system_error_text(int code);

// A value or an error. value() only after ok() and error() only after !ok(): the other way round
// throws std::bad_variant_access.
template <class T> class [[nodiscard]] Result {
public:
    Result(T value)
        : m_state(std::move(value))
    {
    }
    Result(Error error)
        : m_state(std::move(error))
    {
    }

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(m_state); }
    const T& value() const& { return std::get<0>(m_state); }
    T&& value() && { return std::get<0>(std::move(m_state)); }
    const std::string& error() const { return std::get<1>(m_state).message; }

private:
    std::variant<T, Error> m_state;
};

// The result of an operation that gives nothing back on success. error() is empty on success.
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(Error error)
        : m_failed(true)
        , m_message(std::move(error.message))
    {
    }

    static Status success() { return {}; }
    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return m_message; }

private:
    bool m_failed = false;
    std::string m_message;
};

}
