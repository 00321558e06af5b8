#include "body_budget.h"

#include <algorithm>

namespace vesk::backend {

BodyBudget::BodyBudget(std::size_t limit) : _limit(limit) {}

bool BodyBudget::take(const std::string& address, std::size_t bytes) {
    std::lock_guard lock(_mutex);
    const auto it = _byAddress.find(address);
    const std::size_t mine = it == _byAddress.end() ? 0 : it->second;
    const std::size_t others = _held - mine;
    // A quarter at most, and no more than half of what the others leave: however many addresses
    // hold bodies, there is room for one more, and a few cannot take it all between them.
    const std::size_t share = std::min(_limit / 4, (_limit - others) / 2);
    if (mine + bytes > share) return false;
    _held += bytes;
    _byAddress[address] = mine + bytes;
    return true;
}

void BodyBudget::give(const std::string& address, std::size_t bytes) {
    std::lock_guard lock(_mutex);
    _held -= bytes;
    auto it = _byAddress.find(address);
    if (it == _byAddress.end()) return;
    it->second -= std::min(it->second, bytes);
    if (it->second == 0) _byAddress.erase(it);
}

} // namespace vesk::backend
