#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vesk::backend {

// Bytes of request bodies held in memory, as they are received: all connections together, and no
// address more than a share that shrinks as others hold more, so no few crowds of slow bodies can
// leave the rest of the world none.
class BodyBudget {
public:
    explicit BodyBudget(std::size_t limit);
    // False, and nothing taken, when the bytes do not fit.
    [[nodiscard]] bool take(const std::string& address, std::size_t bytes);
    void give(const std::string& address, std::size_t bytes);

private:
    const std::size_t _limit;
    std::mutex _mutex;
    std::size_t _held = 0;
    std::unordered_map<std::string, std::size_t> _byAddress;
};

} // namespace vesk::backend
