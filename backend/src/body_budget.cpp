#include "body_budget.h"

#include <algorithm>

namespace vesk::backend {

BodyBudget::BodyBudget(std::size_t limit) : _limit(limit), _share(std::max<std::size_t>(limit / 4, 1)) {}

bool BodyBudget::take(const std::string& address, std::size_t bytes) {
    std::lock_guard lock(_mutex);
    std::size_t& mine = _byAddress[address];
    if (_held + bytes > _limit || mine + bytes > _share) {
        if (mine == 0) _byAddress.erase(address);
        return false;
    }
    _held += bytes;
    mine += bytes;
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
