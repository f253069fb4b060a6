#pragma once

#include <cstddef>
#include <list>
#include <mutex>

// A list with a lock of its own, for state that several threads share.
// Add() hands back a position that stays valid until Remove() is given it,
// so that leaving the list does not have to search it.
template <class T>
class TThreadList {
public:
    using Position = typename std::list<T>::iterator;

    Position Add(T item)
    {
        std::lock_guard lock(mutex_);
        return items_.insert(items_.end(), std::move(item));
    }

    void Remove(Position position)
    {
        std::lock_guard lock(mutex_);
        items_.erase(position);
    }

    std::size_t Count() const
    {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

    // Runs f on every item, oldest first, holding the list's lock throughout.
    template <class F>
    void ForEach(F f) const
    {
        std::lock_guard lock(mutex_);
        for (const T &item : items_) {
            f(item);
        }
    }

private:
    mutable std::mutex mutex_;
    std::list<T> items_;
};
