// Environment variables, read through an interface so tests control them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnleaf::viewer {

class Environment {
public:
    virtual ~Environment() = default;
    // The variable's value, or nothing when it is not set.
    virtual std::optional<std::string> Get(std::string_view name) const = 0;
};

}  // namespace tarnleaf::viewer
