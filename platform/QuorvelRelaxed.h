#pragma once

#include <atomic>

// A value that one thread may write while others read it, with no order
// against anything else: parameter values, flags a host call sets while the
// audio thread runs. Relaxed loads and stores of a word cost the same as
// plain ones on x86-64. Copies take the value, so records that hold one stay
// copyable.
template <typename T>
class QuorvelRelaxed
{
public:
    QuorvelRelaxed() noexcept : m_Value(T()) {}
    explicit QuorvelRelaxed(T value) noexcept : m_Value(value) {}
    QuorvelRelaxed(const QuorvelRelaxed& other) noexcept : m_Value(other.Load()) {}
    QuorvelRelaxed& operator=(const QuorvelRelaxed& other) noexcept
    {
        Store(other.Load());
        return *this;
    }
    QuorvelRelaxed& operator=(T value) noexcept
    {
        Store(value);
        return *this;
    }
    operator T() const noexcept { return Load(); }  // NOLINT: reads like the plain value

    T Load() const noexcept { return m_Value.load(std::memory_order_relaxed); }
    void Store(T value) noexcept { m_Value.store(value, std::memory_order_relaxed); }
    T Exchange(T value) noexcept { return m_Value.exchange(value, std::memory_order_relaxed); }

private:
    std::atomic<T> m_Value;
};
