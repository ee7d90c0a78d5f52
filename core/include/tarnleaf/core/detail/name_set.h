// A fixed set of local names that the walkers test every element against. Most names a walk meets
// are one to five bytes long and in no set, so the length alone turns them away; the rest are
// found by a binary search instead of a comparison with every member.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarnleaf::core::detail {

template <std::size_t N>
class NameSet {
public:
    consteval explicit NameSet(std::array<std::string_view, N> names) : names_(names) {
        std::sort(names_.begin(), names_.end(), shorterOrBefore);
        for (const std::string_view name : names_) {
            if (name.size() >= kLongName) {
                longNames_ = true;
            } else {
                lengths_ |= std::uint64_t{1} << name.size();
            }
        }
    }

    constexpr bool contains(std::string_view name) const {
        if (name.size() >= kLongName ? !longNames_ : ((lengths_ >> name.size()) & 1u) == 0) {
            return false;
        }
        const auto found = std::lower_bound(names_.begin(), names_.end(), name, shorterOrBefore);
        return found != names_.end() && *found == name;
    }

    constexpr const std::array<std::string_view, N>& names() const { return names_; }

private:
    static constexpr std::size_t kLongName = 64;

    static constexpr bool shorterOrBefore(std::string_view a, std::string_view b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    }

    std::array<std::string_view, N> names_;
    std::uint64_t lengths_ = 0;  // bit n: a member is n bytes long
    bool longNames_ = false;     // a member is kLongName bytes or longer
};

template <typename... Names>
consteval auto makeNameSet(Names... names) {
    return NameSet<sizeof...(Names)>(std::array<std::string_view, sizeof...(Names)>{names...});
}

}  // namespace tarnleaf::core::detail
