#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace varnello::testing {

// Sets an environment variable for the holder's life, then puts back what was there (or nothing).
class ScopedEnv {
public:
    ScopedEnv(char const* name, std::string const& value) : name_{name} {
        if (char const* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() { old_ ? ::setenv(name_.c_str(), old_->c_str(), 1) : ::unsetenv(name_.c_str()); }
    ScopedEnv(ScopedEnv const&) = delete;
    ScopedEnv& operator=(ScopedEnv const&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

} // namespace varnello::testing
