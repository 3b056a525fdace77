// BlockingQueue<T>: an unbounded first-in first-out queue safe between threads
// (one mutex and one condition variable). The window and the worker talk
// through two of them: commands one way, events the other. Nothing it does
// throws except what copying or moving a T throws, or running out of memory.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace kestrovan {

template <typename T>
class BlockingQueue {
public:
    BlockingQueue() = default;
    BlockingQueue(const BlockingQueue&) = delete;
    BlockingQueue& operator=(const BlockingQueue&) = delete;

    // Adds an item at the tail and wakes one waiting reader.
    void put(T item) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            items_.push_back(std::move(item));
        }
        ready_.notify_one();
    }

    // Takes the item at the head, waiting up to `timeout` for one to arrive;
    // absent when the queue stayed empty that long.
    template <typename Rep, typename Period>
    std::optional<T> get(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!ready_.wait_for(lock, timeout, [this] { return !items_.empty(); })) return std::nullopt;
        return _pop_locked();
    }

    // Takes the item at the head without waiting; absent when empty.
    std::optional<T> try_get() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (items_.empty()) return std::nullopt;
        return _pop_locked();
    }

    // Number of items waiting (a snapshot: other threads may change it at once).
    std::size_t size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return items_.size();
    }

    bool empty() const { return size() == 0; }

private:
    std::optional<T> _pop_locked() {
        std::optional<T> out(std::move(items_.front()));
        items_.pop_front();
        return out;
    }

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> items_;
};

}  // namespace kestrovan
