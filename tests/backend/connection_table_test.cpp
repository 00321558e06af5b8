// Who gives way in a full connection table, with entries that only note that they were closed.
#include "backend/src/connection_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vesk::backend {
namespace {

class Entry : public TableEntry {
public:
    using TableEntry::TableEntry;
    void closeNow() override { closed = true; }
    void closeIfWaiting() override {}
    bool closed = false;
};

struct Table {
    ConnectionTable table;
    std::vector<std::shared_ptr<Entry>> entries;

    explicit Table(std::size_t cap, int perAddress = 64) : table(cap, perAddress) {}
    ConnectionTable::Verdict add(const std::string& address) {
        bool madeRoom = false;
        const auto verdict = table.reserve(address, madeRoom);
        if (verdict == ConnectionTable::Verdict::Admitted) {
            entries.push_back(std::make_shared<Entry>(address));
            table.add(entries.back());
            // Each a moment younger than the one before.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return verdict;
    }
    [[nodiscard]] std::vector<std::string> closed() const {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i]->closed) out.push_back(entries[i]->address + "#" + std::to_string(i));
        }
        return out;
    }
};

TEST(ConnectionTable, TheOldestOfTheLargestCrowdGivesWayAndTiesGoByAge) {
    using V = ConnectionTable::Verdict;
    // The crowd that came first is the older one, whichever address sorts first.
    for (const auto& [first, second] : {std::pair{"10.0.0.9", "10.0.0.1"}, std::pair{"10.0.0.1", "10.0.0.9"}}) {
        SCOPED_TRACE(first);
        Table t(4);
        for (const char* a : {first, first, second, second}) ASSERT_EQ(t.add(a), V::Admitted);
        ASSERT_EQ(t.add("10.0.0.5"), V::Admitted);
        EXPECT_EQ(t.closed(), std::vector<std::string>{std::string(first) + "#0"});
    }
    // The largest crowd gives way before an older, smaller one; one chosen is not chosen again.
    Table t(5);
    for (const char* a : {"10.0.0.1", "10.0.0.2", "10.0.0.2", "10.0.0.2", "10.0.0.3"}) ASSERT_EQ(t.add(a), V::Admitted);
    ASSERT_EQ(t.add("10.0.0.4"), V::Admitted);
    ASSERT_EQ(t.add("10.0.0.5"), V::Admitted);
    EXPECT_EQ(t.closed(), (std::vector<std::string>{"10.0.0.2#1", "10.0.0.2#2"}));
    // An address at its own limit is refused without anyone giving way.
    Table perAddress(8, 2);
    ASSERT_EQ(perAddress.add("10.0.0.1"), V::Admitted);
    ASSERT_EQ(perAddress.add("10.0.0.1"), V::Admitted);
    EXPECT_EQ(perAddress.add("10.0.0.1"), V::AddressFull);
    EXPECT_TRUE(perAddress.closed().empty());
}

} // namespace
} // namespace vesk::backend
