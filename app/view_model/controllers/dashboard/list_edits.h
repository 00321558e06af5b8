#pragma once

#include <QString>

#include <algorithm>
#include <optional>
#include <vector>

// Copy-on-write edits of the lists the dashboard controllers hand to screens: a list once
// handed out is never changed, each edit builds a new one. `idOf` gives an item's optional id.
namespace vesk::list_edits {

// The item in place of the one with its id, or on top when there is none.
template <typename T, typename IdOf>
[[nodiscard]] std::vector<T> replacedOrPrepended(const std::vector<T>& list, const T& item, IdOf idOf) {
    std::vector<T> out = list;
    const auto same = std::find_if(out.begin(), out.end(), [&](const T& x) { return idOf(x) == idOf(item); });
    if (same != out.end()) {
        *same = item;
        return out;
    }
    out.insert(out.begin(), item);
    return out;
}

template <typename T, typename IdOf>
[[nodiscard]] std::vector<T> without(const std::vector<T>& list, const QString& id, IdOf idOf) {
    std::vector<T> out;
    out.reserve(list.size());
    for (const T& x : list)
        if (idOf(x) != std::optional<QString>(id)) out.push_back(x);
    return out;
}

template <typename T, typename IdOf>
[[nodiscard]] bool contains(const std::vector<T>& list, const QString& id, IdOf idOf) {
    return std::any_of(list.begin(), list.end(), [&](const T& x) { return idOf(x) == std::optional<QString>(id); });
}

} // namespace vesk::list_edits
