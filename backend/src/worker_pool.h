#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vesk::backend {

// A fixed set of threads for work that may block (a statement, a hash, a mail) and a queue with a
// limit: a flood of such requests waits here or is turned away, never on the threads that read
// the connections.
class WorkerPool {
public:
    // name: the threads' own, as ps and /proc show them (at most 15 characters).
    WorkerPool(int threads, std::size_t queueLimit, const char* name);
    // Runs what is queued, then joins.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // False, and job dropped, when the queue is full.
    [[nodiscard]] bool tryPost(std::function<void()> job);
    // Queued past the limit, for work bounded elsewhere (a file's last hold, one per connection);
    // run here once the pool is stopping.
    void post(std::function<void()> job);

private:
    void loop(const char* name);

    const std::size_t _limit;
    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<std::function<void()>> _queue;
    bool _stopping = false;
    std::vector<std::thread> _threads;
};

} // namespace vesk::backend
