#include "RowBlocks.h"

#include "BlockWorkers.h"
#include "ReadyPages.h"

#include <algorithm>
#include <new>
#include <utility>

namespace {

// Sealed blocks kept unpacked besides those a scan unpacks ahead: the rows
// in sight, which may span two blocks, and the one a reader left.
constexpr std::size_t kInUse = 3;

// How far a scan is unpacked ahead of it: far enough that the workers stay
// ahead while the scan reads a block in a fraction of the time one of them
// takes to unpack it.
std::size_t ReadAheadBlocks()
{
    return 2 * TBlockWorkers::Shared().Count();
}

}  // namespace

struct TRowBlocks::TMail {
    struct TPacked {
        std::weak_ptr<TRowBlock> Block;
        std::uint32_t Version = 0;
        std::shared_ptr<const TPackedRows> Rows;
    };
    struct TUnpacked {
        std::weak_ptr<TRowBlock> Block;
        std::shared_ptr<TPlainRows> Rows;
    };

    std::mutex Mutex;
    // Set under the lock with the first entry, so that the main thread
    // looks for mail without taking it.
    std::atomic<bool> Waiting{false};
    std::vector<TPacked> Packed;
    std::vector<TUnpacked> Unpacked;
};

TRowBlocks::TRowBlocks() : mail_(std::make_shared<TMail>())
{
}

TRowBlocks::~TRowBlocks() = default;

TRowBlocks::TRowBlocks(TRowBlocks &&other) noexcept
    : blocks_(std::move(other.blocks_)),
      mail_(std::exchange(other.mail_, std::make_shared<TMail>())),
      inUse_(std::move(other.inUse_)),
      ahead_(std::move(other.ahead_)),
      lastRead_(std::exchange(other.lastRead_, nullptr)),
      lastIndex_(std::exchange(other.lastIndex_, 0)),
      heldBytes_(std::exchange(other.heldBytes_, 0)),
      packing_(std::exchange(other.packing_, 0))
{
    other.blocks_.clear();
    other.inUse_.clear();
    other.ahead_.clear();
}

std::size_t TRowBlocks::IndexOf(std::size_t stored) const
{
    if (lastIndex_ < blocks_.size() && blocks_[lastIndex_]->First <= stored && stored < blocks_[lastIndex_]->Last()) {
        return lastIndex_;
    }
    if (stored >= blocks_.back()->First) {
        return blocks_.size() - 1;
    }
    const auto after = std::upper_bound(
        blocks_.begin(), blocks_.end(), stored, [](std::size_t row, const auto &block) { return row < block->First; });
    return static_cast<std::size_t>(after - blocks_.begin()) - 1;
}

void TRowBlocks::SetPlain(TRowBlock &block, std::shared_ptr<TPlainRows> plain) const
{
    heldBytes_ -= block.Plain != nullptr ? block.Plain->MemoryBytes() : 0;
    block.Plain = std::move(plain);
    heldBytes_ += block.Plain != nullptr ? block.Plain->MemoryBytes() : 0;
}

TRowBlock &TRowBlocks::Open(std::size_t first, std::size_t textSize)
{
    if (!blocks_.empty()) {
        Seal(blocks_.back());
    }
    auto block = std::make_shared<TRowBlock>();
    block->First = first;
    // The open block's pages count whole, written or not (OpenBytes).
    block->Plain = std::make_shared<TPlainRows>();
    // Pages made ready ahead, off this thread, where they wait.
    const std::size_t textBytes = std::max(kBlockTextBytes, textSize);
    block->Plain->Text = TMappedPages::Adopt(TakeRowPages(textBytes), textBytes);
    block->Plain->Starts = TMappedPages(kBlockRows * sizeof(std::uint32_t), false);
    blocks_.push_back(std::move(block));
    return *blocks_.back();
}

void TRowBlocks::MapDetails(TRowBlock &block)
{
    block.Plain->Details = TMappedPages(kBlockRows * kDetailsWords * sizeof(std::uint32_t), false);
}

void TRowBlocks::Seal(const std::shared_ptr<TRowBlock> &block) const
{
    TRowBlock &sealed = *block;
    if (!sealed.Sealed) {
        sealed.Sealed = true;
        // What the block will never use goes back at once; what it holds
        // counts from now on.
        sealed.Plain->Text.Trim(sealed.Plain->TextUsed);
        sealed.Plain->Starts.Trim(sealed.Rows * sizeof(std::uint32_t));
        sealed.Plain->Details.Trim(sealed.Rows * kDetailsWords * sizeof(std::uint32_t));
        heldBytes_ += sealed.Plain->MemoryBytes();
    }
    ++packing_;
    // The worker reads the plain rows it was given, never the block.
    TBlockWorkers::Shared().Pack([mail = mail_,
                                  weak = std::weak_ptr<TRowBlock>(block),
                                  plain = std::shared_ptr<const TPlainRows>(sealed.Plain),
                                  rows = sealed.Rows,
                                  version = sealed.Version] {
        std::shared_ptr<const TPackedRows> packed;
        try {
            packed = std::make_shared<const TPackedRows>(PackRows(*plain, rows));
        } catch (const std::bad_alloc &) {
            // The block stays plain.
        }
        const std::lock_guard lock(mail->Mutex);
        mail->Packed.push_back({weak, version, std::move(packed)});
        mail->Waiting.store(true, std::memory_order_release);
    });
}

void TRowBlocks::Collect() const
{
    if (!mail_->Waiting.load(std::memory_order_acquire)) {
        return;
    }
    std::vector<TMail::TPacked> packed;
    std::vector<TMail::TUnpacked> unpacked;
    {
        const std::lock_guard lock(mail_->Mutex);
        packed.swap(mail_->Packed);
        unpacked.swap(mail_->Unpacked);
        mail_->Waiting.store(false, std::memory_order_relaxed);
    }
    packing_ -= packed.size();
    for (TMail::TPacked &done : packed) {
        const std::shared_ptr<TRowBlock> block = done.Block.lock();
        if (block == nullptr || done.Rows == nullptr || block->Version != done.Version || block->Packed != nullptr) {
            continue;
        }
        heldBytes_ += done.Rows->Size;
        block->Packed = std::move(done.Rows);
        // The plain rows stay while they are read.
        if (!InUse(*block)) {
            SetPlain(*block, nullptr);
        }
    }
    for (TMail::TUnpacked &done : unpacked) {
        const std::shared_ptr<TRowBlock> block = done.Block.lock();
        if (block == nullptr) {
            continue;
        }
        block->Unpacking = false;
        if (block->Plain == nullptr && done.Rows != nullptr) {
            SetPlain(*block, std::move(done.Rows));
            ahead_.push_back(block.get());
        }
    }
    KeepFew();
}

bool TRowBlocks::InUse(const TRowBlock &block) const
{
    return &block == lastRead_ || std::find(inUse_.begin(), inUse_.end(), &block) != inUse_.end() ||
           std::find(ahead_.begin(), ahead_.end(), &block) != ahead_.end();
}

void TRowBlocks::Release(TRowBlock &block) const
{
    // Never the block of the last read, whose rows a reader may still hold.
    if (&block != lastRead_ && block.Packed != nullptr &&
        std::find(inUse_.begin(), inUse_.end(), &block) == inUse_.end() &&
        std::find(ahead_.begin(), ahead_.end(), &block) == ahead_.end()) {
        SetPlain(block, nullptr);
    }
}

void TRowBlocks::KeepFew() const
{
    // The blocks read longest ago go first; those unpacked ahead stay until
    // the scan reads them, or until more are ahead than it asks for.
    while (inUse_.size() > kInUse) {
        TRowBlock *oldest = inUse_.front();
        inUse_.erase(inUse_.begin());
        Release(*oldest);
    }
    while (ahead_.size() > ReadAheadBlocks()) {
        TRowBlock *oldest = ahead_.front();
        ahead_.erase(ahead_.begin());
        Release(*oldest);
    }
}

const TPlainRows &TRowBlocks::Read(std::size_t index) const
{
    TRowBlock &block = *blocks_[index];
    if (&block == lastRead_) {
        return *block.Plain;
    }
    Collect();
    if (block.Plain == nullptr) {
        SetPlain(block, UnpackRows(*block.Packed, block.Rows, block.HasDetails));
    }
    if (block.Sealed) {
        Touch(block, index);
    }
    lastRead_ = &block;
    lastIndex_ = index;
    return *block.Plain;
}

void TRowBlocks::Touch(TRowBlock &block, std::size_t index) const
{
    // A read that goes on from the block next to the last one read is a
    // scan: the blocks after it in its direction are unpacked meanwhile.
    if (lastRead_ != nullptr) {
        if (index + 1 < blocks_.size() && blocks_[index + 1].get() == lastRead_) {
            ReadAhead(index, true);
        } else if (index > 0 && blocks_[index - 1].get() == lastRead_) {
            ReadAhead(index, false);
        }
    }
    std::erase(ahead_, &block);
    std::erase(inUse_, &block);
    inUse_.push_back(&block);
    KeepFew();
}

void TRowBlocks::ReadAhead(std::size_t index, bool down) const
{
    const std::size_t ahead = ReadAheadBlocks();
    for (std::size_t step = 1; step <= ahead; ++step) {
        if (down ? index < step : index + step >= blocks_.size()) {
            return;
        }
        const std::shared_ptr<TRowBlock> &next = blocks_[down ? index - step : index + step];
        if (next->Plain != nullptr) {
            // Not packed yet, or kept: its plain rows stay for the scan.
            if (!InUse(*next)) {
                ahead_.push_back(next.get());
            }
            continue;
        }
        if (next->Unpacking) {
            continue;
        }
        next->Unpacking = true;
        TBlockWorkers::Shared().Unpack([mail = mail_,
                                        weak = std::weak_ptr<TRowBlock>(next),
                                        packed = next->Packed,
                                        rows = next->Rows,
                                        details = next->HasDetails] {
            std::shared_ptr<TPlainRows> plain;
            try {
                plain = UnpackRows(*packed, rows, details);
            } catch (const std::bad_alloc &) {
                // The reader unpacks it itself when it gets there.
            }
            const std::lock_guard lock(mail->Mutex);
            mail->Unpacked.push_back({weak, std::move(plain)});
            mail->Waiting.store(true, std::memory_order_release);
        });
    }
}

TPlainRows &TRowBlocks::BeginChange(std::size_t index)
{
    Read(index);
    TRowBlock &block = *blocks_[index];
    if (!block.Sealed) {
        return *block.Plain;
    }
    // A worker may still read the plain rows it was given: the change is
    // made to a copy, packed afresh.
    ++block.Version;
    if (block.Packed != nullptr) {
        heldBytes_ -= block.Packed->Size;
        block.Packed.reset();
    }
    SetPlain(block, CopyRows(*block.Plain, block.Rows));
    changedBytes_ = block.Plain->MemoryBytes();
    return *block.Plain;
}

void TRowBlocks::EndChange(std::size_t index)
{
    if (blocks_[index]->Sealed) {
        // The change may have given the rows pages for details.
        heldBytes_ += blocks_[index]->Plain->MemoryBytes() - changedBytes_;
        Seal(blocks_[index]);
    }
}

void TRowBlocks::Forget(const TRowBlock &block) const
{
    std::erase(inUse_, &block);
    std::erase(ahead_, &block);
    if (lastRead_ == &block) {
        lastRead_ = nullptr;
    }
}

void TRowBlocks::DropOldest()
{
    const TRowBlock &oldest = *blocks_.front();
    Forget(oldest);
    heldBytes_ -= (oldest.Plain != nullptr ? oldest.Plain->MemoryBytes() : 0) +
                  (oldest.Packed != nullptr ? oldest.Packed->Size : 0);
    blocks_.pop_front();
    lastIndex_ = 0;
}

void TRowBlocks::Clear()
{
    blocks_.clear();
    inUse_.clear();
    ahead_.clear();
    lastRead_ = nullptr;
    lastIndex_ = 0;
    heldBytes_ = 0;
}

std::size_t TRowBlocks::OpenBytes() const
{
    return blocks_.empty() || blocks_.back()->Sealed ? 0 : blocks_.back()->Plain->MemoryBytes();
}

bool TRowBlocks::Packed() const
{
    Collect();
    return packing_ == 0;
}

std::size_t TRowBlocks::MemoryBytes() const
{
    Collect();
    return heldBytes_ + OpenBytes() + blocks_.size() * (sizeof(TRowBlock) + 2 * sizeof(void *)) +
           (inUse_.capacity() + ahead_.capacity()) * sizeof(void *);
}
