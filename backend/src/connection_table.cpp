/*
 * Admits connections under a limit per address and one on descriptors overall, with the lists and
 * counts guarded by one mutex. reserve() only decides and add() counts, so the caller adds an
 * admitted connection itself and removes it once when it ends. The table holds weak pointers, so
 * it keeps no connection alive, and one told to give way stays counted until its remove().
 */
#include "connection_table.h"

#include <algorithm>

namespace vesk::backend {

TableEntry::TableEntry(std::string a) : address(std::move(a)), opened(std::chrono::steady_clock::now()) {}

ConnectionTable::Verdict ConnectionTable::reserve(const std::string& address, bool& madeRoom) {
    madeRoom = false;
    // Lives outside the locked block so that closeNow() runs with the mutex released; a closeNow()
    // that led to remove() would otherwise deadlock.
    std::shared_ptr<TableEntry> evict;
    {
        std::lock_guard lock(_mutex);
        auto& mine = _byAddress[address];
        if (static_cast<int>(mine.size()) >= _perAddress) return Verdict::AddressFull;
        // With a cap of 10, 8 connections and 2 extra descriptors already count as full.
        if (_open + _extraDescriptors >= _cap) {
            // The largest crowd gives way; of crowds alike the one whose oldest came first, not
            // the one that sorts first, which would always be the same address.
            std::size_t most = 0;
            for (const auto& [crowd, list] : _byAddress) most = std::max(most, list.size());
            for (const auto& [crowd, list] : _byAddress) {
                if (list.size() != most) continue;
                for (const auto& w : list) {
                    auto c = w.lock();
                    if (!c || c->evicted) continue;
                    if (!evict || c->opened < evict->opened) evict = std::move(c);
                    break; // the crowd's oldest not yet closing
                }
            }
            if (evict) evict->evicted = true;
            if (!evict) {
                // The lookup above made an empty list for a new address; a refused one leaves none
                // behind.
                if (mine.empty()) _byAddress.erase(address);
                return Verdict::TableFull;
            }
        }
    }
    if (evict) {
        evict->closeNow();
        madeRoom = true;
    }
    return Verdict::Admitted;
}

void ConnectionTable::add(const std::shared_ptr<TableEntry>& entry) {
    std::lock_guard lock(_mutex);
    _byAddress[entry->address].push_back(entry);
    ++_open;
}

void ConnectionTable::remove(const TableEntry& entry) {
    std::lock_guard lock(_mutex);
    auto it = _byAddress.find(entry.address);
    if (it == _byAddress.end()) return;
    it->second.remove_if([&](const std::weak_ptr<TableEntry>& w) {
        auto held = w.lock();
        return !held || held.get() == &entry;
    });
    if (it->second.empty()) _byAddress.erase(it);
    --_open;
}

void ConnectionTable::holdDescriptors(long n) {
    std::lock_guard lock(_mutex);
    // The signed sum lets a negative n subtract: 3 held and n = -1 leave 2. Releasing more than
    // was held would wrap to a huge count and make the table read as full.
    _extraDescriptors = static_cast<std::size_t>(static_cast<long>(_extraDescriptors) + n);
}

std::vector<std::shared_ptr<TableEntry>> ConnectionTable::all() {
    std::vector<std::shared_ptr<TableEntry>> out;
    std::lock_guard lock(_mutex);
    for (auto& [address, list] : _byAddress) {
        for (auto& w : list) {
            if (auto c = w.lock()) out.push_back(std::move(c));
        }
    }
    return out;
}

bool ConnectionTable::empty() {
    std::lock_guard lock(_mutex);
    return _open == 0;
}

} // namespace vesk::backend
