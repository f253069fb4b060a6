/*
 * Recycles the memory of wake-up events through one mutex-guarded list shared by all threads:
 * operator delete puts a block in, operator new takes the last one out, and the heap serves
 * whatever the list cannot.
 */
#include "WakeEvent.h"

#include <mutex>
#include <new>
#include <vector>

namespace {

// Wake-ups' memory, kept for the next ones.
struct TSpares {
    static constexpr std::size_t kKept = 16;
    // Reserved up front, so that push_back in the noexcept operator delete never has to allocate.
    TSpares() { kept.reserve(kKept); }
    std::mutex mutex;
    std::vector<void *> kept;
};

// Never destroyed: events may be deleted while the program exits.
TSpares &Spares()
{
    static auto *spares = new TSpares;
    return *spares;
}

}  // namespace

QEvent::Type TWakeEvent::Type()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void *TWakeEvent::operator new(std::size_t size)
{
    TSpares &spares = Spares();
    {
        std::lock_guard guard(spares.mutex);
        // Other sizes, as a derived class would ask for, go to the heap, so each kept block fits a
        // TWakeEvent.
        if (size == sizeof(TWakeEvent) && !spares.kept.empty()) {
            void *memory = spares.kept.back();
            spares.kept.pop_back();
            return memory;
        }
    }
    return ::operator new(size);
}

void TWakeEvent::operator delete(void *memory, std::size_t size) noexcept
{
    TSpares &spares = Spares();
    {
        std::lock_guard guard(spares.mutex);
        if (size == sizeof(TWakeEvent) && spares.kept.size() < TSpares::kKept) {
            spares.kept.push_back(memory);
            return;
        }
    }
    ::operator delete(memory);
}
