#pragma once
// A thread that lives as long as the object and runs the jobs it is handed, one at a time,
// while the caller waits: the same thread each time, as a host's message or audio thread is.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace core_test {

class Worker {
public:
    Worker() : _thread([this] { loop(); }) {}
    ~Worker()
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _stop = true;
        }
        _wake.notify_all();
        _thread.join();
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void run(std::function<void()> job)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _job = std::move(job);
        _wake.notify_all();
        _wake.wait(lock, [this] { return !_job; });
    }

private:
    void loop()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        for (;;) {
            _wake.wait(lock, [this] { return _stop || _job; });
            if (!_job) {
                return;
            }
            lock.unlock();
            _job();
            lock.lock();
            _job = nullptr;
            _wake.notify_all();
        }
    }

    std::mutex _mutex;
    std::condition_variable _wake;
    std::function<void()> _job;
    bool _stop = false;
    std::thread _thread; // last: it starts once the rest is made
};

} // namespace core_test
