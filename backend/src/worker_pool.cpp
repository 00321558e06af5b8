#include "worker_pool.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace vesk::backend {

// A worker busy hashing a password gives way to the threads that read the connections, which
// only ever run briefly: on cores shared with hashes a fresh request is still answered at once.
constexpr int kWorkerNice = 5;

WorkerPool::WorkerPool(int threads, std::size_t queueLimit, const char* name) : _limit(queueLimit) {
    for (int i = 0; i < threads; ++i) _threads.emplace_back([this, name] { loop(name); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _wake.notify_all();
    for (auto& t : _threads) t.join();
}

bool WorkerPool::tryPost(std::function<void()> job) {
    {
        std::lock_guard lock(_mutex);
        if (_stopping || _queue.size() >= _limit) return false;
        _queue.push_back(std::move(job));
    }
    _wake.notify_one();
    return true;
}

void WorkerPool::post(std::function<void()> job) {
    {
        std::lock_guard lock(_mutex);
        if (!_stopping) {
            _queue.push_back(std::move(job));
            job = nullptr;
        }
    }
    if (job) {
        job();
        return;
    }
    _wake.notify_one();
}

void WorkerPool::loop(const char* name) {
    ::pthread_setname_np(::pthread_self(), name);
    // On Linux a thread's own id takes the nice value for that thread alone.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kWorkerNice);
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(_mutex);
            _wake.wait(lock, [this] { return _stopping || !_queue.empty(); });
            if (_queue.empty()) return;
            job = std::move(_queue.front());
            _queue.pop_front();
        }
        job();
    }
}

} // namespace vesk::backend
