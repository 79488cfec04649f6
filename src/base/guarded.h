#pragma once

#include <mutex>
#include <utility>

namespace tamberlyn {

// One shared field behind its own plain mutex. Every access holds the lock only for the copy,
// the store or the take, so two fields are never locked together. Safe to use from any thread.
template <class T> class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T initial)
        : m_value(std::move(initial))
    {
    }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    T get() const
    {
        std::lock_guard lock(m_mutex);
        return m_value;
    }

    void set(T value)
    {
        [[maybe_unused]] T old;
        {
            std::lock_guard lock(m_mutex);
            old = std::exchange(m_value, std::move(value));
        }
        // `old` is destroyed here, outside the lock: releasing a recorder or a model may be slow.
    }

    // Moves the value out and leaves a default-constructed one (an empty optional) behind.
    T take()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_value, T{});
    }

    // For the rare operation that must keep the lock across work (the model cache during inference).
    // `f` receives the value by reference and must not lock another field; what it returns is
    // returned. A throw from `f` releases the lock and passes through.
    template <class F> decltype(auto) with_lock(F&& f)
    {
        std::lock_guard lock(m_mutex);
        return f(m_value);
    }

private:
    mutable std::mutex m_mutex;
    T m_value{};
};

}
