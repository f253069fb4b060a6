#pragma once

#include <cstddef>
#include <memory>
#include <vector>

// What a T holds at one moment, kept readable for a reader that takes its
// time over it (a save) while the T itself starts over. The T hands what it
// holds over to the readers that still want it, moved, not copied; it is
// freed when the last of them lets go. A reader sees its hold as T::TKept,
// which T declares with Get() and HandedOver(). Main thread only.
template <typename T>
class TKeepers {
public:
    // A reader's hold on what a T held when the reader took it.
    class THandle final : public T::TKept {
    public:
        explicit THandle(const T &live) : live_(&live) {}
        // The T itself, or what it handed over when it started over.
        const T &Get() const override { return handedOver_ ? *handedOver_ : *live_; }
        bool HandedOver() const override { return handedOver_ != nullptr; }

    private:
        friend TKeepers;
        const T *live_;
        std::shared_ptr<const T> handedOver_;
    };

    std::shared_ptr<const THandle> Keep(const T &live)
    {
        std::erase_if(handles_, [](const auto &handle) { return handle.expired(); });
        auto handle = std::make_shared<THandle>(live);
        handles_.push_back(handle);
        return handle;
    }
    // Whether a reader still reads what the T holds now.
    bool Wanted() const
    {
        for (const auto &handle : handles_) {
            if (!handle.expired()) {
                return true;
            }
        }
        return false;
    }
    // Gives what the T held to every reader that still reads it.
    void HandOver(std::shared_ptr<const T> contents)
    {
        for (const auto &weak : handles_) {
            if (const auto handle = weak.lock()) {
                handle->handedOver_ = contents;
            }
        }
        handles_.clear();
        std::erase_if(handedOver_, [](const auto &kept) { return kept.expired(); });
        handedOver_.push_back(contents);
    }
    // What the contents handed over and still read take.
    std::size_t MemoryBytes() const
    {
        std::size_t bytes = 0;
        for (const auto &weak : handedOver_) {
            if (const auto kept = weak.lock()) {
                bytes += kept->MemoryBytes();
            }
        }
        return bytes;
    }

private:
    std::vector<std::weak_ptr<THandle>> handles_;
    std::vector<std::weak_ptr<const T>> handedOver_;
};
