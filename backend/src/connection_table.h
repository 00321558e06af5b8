#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vesk::backend {

// A connection as the table knows it.
class TableEntry {
public:
    explicit TableEntry(std::string address);
    virtual ~TableEntry() = default;
    TableEntry(const TableEntry&) = delete;
    TableEntry& operator=(const TableEntry&) = delete;
    // From any thread: ends the connection whatever it holds (it gives way to a newcomer).
    virtual void closeNow() = 0;
    // From any thread: ends the connection if it holds no request (a stop).
    virtual void closeIfWaiting() = 0;

    const std::string address;
    const std::chrono::steady_clock::time_point opened;
    std::atomic<bool> evicted{false}; // chosen to make room: closing, not to be chosen again
};

// The open connections by address and the descriptors they hold. A full table still takes a new
// address: the oldest connection of whichever address holds the most gives way, whatever it is
// doing (a body on its way or an answer being read slowly included), so no crowd of addresses
// can lock everyone else out. The table counts descriptors: an upload holds its file as well, a
// download the stored object's.
class ConnectionTable {
public:
    ConnectionTable(std::size_t cap, int perAddress) : _cap(cap), _perAddress(perAddress) {}

    enum class Verdict { Admitted, AddressFull, TableFull };
    // Whether a connection from address may be added now. In a full table the one that gives
    // way is closed, and the verdict is TableFull all the same when none could.
    [[nodiscard]] Verdict reserve(const std::string& address, bool& madeRoom);
    void add(const std::shared_ptr<TableEntry>& entry);
    void remove(const TableEntry& entry);
    // Descriptors a connection holds besides its socket, counted up or down.
    void holdDescriptors(long n);
    [[nodiscard]] std::vector<std::shared_ptr<TableEntry>> all();
    [[nodiscard]] bool empty();

private:
    const std::size_t _cap;
    const int _perAddress;
    std::mutex _mutex;
    std::map<std::string, std::list<std::weak_ptr<TableEntry>>> _byAddress;
    std::size_t _open = 0;
    std::size_t _extraDescriptors = 0;
};

} // namespace vesk::backend
