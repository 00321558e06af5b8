// How the bytes of bodies in memory are shared among the addresses sending them.
#include "backend/src/body_budget.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk::backend {
namespace {

// Takes piece after piece for the address until the budget says no; what it got.
std::size_t grab(BodyBudget& budget, const std::string& address, std::size_t piece) {
    std::size_t got = 0;
    while (got < (1u << 30) && budget.take(address, piece)) got += piece;
    return got;
}

TEST(BodyBudget, NoFewAddressesTakeWhatTheOthersNeed) {
    constexpr std::size_t kMiB = 1024 * 1024;
    BodyBudget budget(64 * kMiB);
    // Each takes at most a quarter, and at most half of what the ones before it left.
    EXPECT_EQ(grab(budget, "10.0.0.1", 256 * 1024), 16 * kMiB);
    EXPECT_EQ(grab(budget, "10.0.0.2", 256 * 1024), 16 * kMiB);
    EXPECT_EQ(grab(budget, "10.0.0.3", 256 * 1024), 16 * kMiB);
    EXPECT_EQ(grab(budget, "10.0.0.4", 256 * 1024), 8 * kMiB);
    EXPECT_EQ(grab(budget, "10.0.0.5", 256 * 1024), 4 * kMiB);
    // A sixth still has room for bodies such as a sign-in's, and more.
    EXPECT_TRUE(budget.take("10.0.0.6", 64 * 1024));
    // Those holding the most take nothing more while the others hold theirs.
    EXPECT_FALSE(budget.take("10.0.0.1", 1));
    // What is given back is free for anyone again.
    budget.give("10.0.0.2", 16 * kMiB);
    EXPECT_TRUE(budget.take("10.0.0.7", 8 * kMiB));
}

} // namespace
} // namespace vesk::backend
