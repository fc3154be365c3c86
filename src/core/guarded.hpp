#pragma once

#include <mutex>
#include <utility>

namespace varnello::core {

// A value behind its own lock. The lock is held only while `with` runs its function or while the
// value is copied or replaced: never call into another Guarded from inside `with`, and never wait
// there.
template<typename T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : value_{std::move(value)} {}

    template<typename F>
    decltype(auto) with(F&& f) {
        std::lock_guard lock{mutex_};
        return std::forward<F>(f)(value_);
    }

    template<typename F>
    decltype(auto) with(F&& f) const {
        std::lock_guard lock{mutex_};
        return std::forward<F>(f)(std::as_const(value_));
    }

    T get() const {
        std::lock_guard lock{mutex_};
        return value_;
    }

    void set(T value) {
        std::lock_guard lock{mutex_};
        value_ = std::move(value);
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

} // namespace varnello::core
