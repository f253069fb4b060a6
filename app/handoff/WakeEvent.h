#pragma once

#include <QEvent>

#include <atomic>
#include <cstddef>
#include <cstdint>

// The event that wakes the main-thread queue, numbered so that the queue can
// tell the one it is waiting for from a second copy of it.
//
// The number is published with release and read with acquire although Qt's
// own event queue already orders the two: that ordering happens inside Qt,
// where ThreadSanitizer does not look, and this keeps it visible to it.
//
// Producers post one when a quiet queue gets an entry; under a steady
// stream the coalescing timer stands in for them. Their memory is kept
// for the next ones, so that a stream of lines costs no heap allocation.
class TWakeEvent : public QEvent {
public:
    explicit TWakeEvent(std::uint64_t serial) : QEvent(Type()) { serial_.store(serial, std::memory_order_release); }
    std::uint64_t Serial() const { return serial_.load(std::memory_order_acquire); }

    // The event type, registered at the first call: on the main thread,
    // before any producer needs it.
    static QEvent::Type Type();

    static void *operator new(std::size_t size);
    // Qt deletes posted events; the virtual destructor brings it here.
    static void operator delete(void *memory, std::size_t size) noexcept;

private:
    std::atomic<std::uint64_t> serial_{0};
};
