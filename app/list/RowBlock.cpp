/*
 * Turns a block's plain rows into two zstd frames and back, and owns the memory the plain rows
 * live in. Packing first reshapes the index, starts into lengths and times into steps, and splits
 * its words into byte planes; unpacking joins the planes and restores both by running sums. The
 * packed form stores neither the row count nor whether there are details, so the caller must give
 * UnpackRows the same values that PackRows saw. Each TMappedPages remembers whether its bytes came
 * from the heap, because that decides how they are given back.
 */
#include "RowBlock.h"

#include <vintrel_platform/SystemPages.h>

#include <zstd.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The fastest level packs a long run of rows best too: their text is
// much alike from row to row, which every level finds.
constexpr int kLevel = 1;

// With pages of 4096 bytes, 1 becomes 4096, 4096 stays as it is, and 0 stays 0, which Trim takes
// to mean that nothing is kept.
std::size_t RoundUpToPage(std::size_t size)
{
    const std::size_t page = SystemPageSize();
    return (size + page - 1) / page * page;
}

// A worker's or the main thread's own contexts, made once: a context costs
// more to make than a block to pack.
ZSTD_CCtx *PackContext()
{
    // No lock is needed, since no two threads share a context; the deleter frees it when its
    // thread ends.
    thread_local const std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), &ZSTD_freeCCtx);
    return context.get();
}

ZSTD_DCtx *UnpackContext()
{
    thread_local const std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), &ZSTD_freeDCtx);
    return context.get();
}

// Words as four planes of bytes, the lowest first: the high bytes of small
// numbers are runs of zeros, which pack to almost nothing.
void SplitPlanes(const std::uint32_t *words, std::size_t count, unsigned char *out)
{
    // Two words, 0x0102 and 0x0003, come out as 02 03, 01 00, 00 00, 00 00. out must have room for
    // 4 * count bytes.
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t word = words[i];
        out[i] = static_cast<unsigned char>(word);
        out[count + i] = static_cast<unsigned char>(word >> 8);
        out[2 * count + i] = static_cast<unsigned char>(word >> 16);
        out[3 * count + i] = static_cast<unsigned char>(word >> 24);
    }
}

void JoinPlanes(const unsigned char *planes, std::size_t count, std::uint32_t *words)
{
    for (std::size_t i = 0; i < count; ++i) {
        // Each byte is widened before its shift: left as an unsigned char it would become a signed
        // int, and 0x80 or more shifted by 24 would run into the sign bit.
        words[i] = std::uint32_t{planes[i]} | std::uint32_t{planes[count + i]} << 8 |
                   std::uint32_t{planes[2 * count + i]} << 16 | std::uint32_t{planes[3 * count + i]} << 24;
    }
}

std::size_t IndexWords(std::size_t rows, bool details)
{
    // The row's length alone, or with its three detail words. Packing and unpacking both size
    // their buffers by this, so that their layouts agree.
    return rows * (details ? 1 + kDetailsWords : 1);
}

std::size_t Check(std::size_t result)
{
    // zstd returns a size or an error code in the same type, so a result must pass through here
    // before it is used as a size.
    if (ZSTD_isError(result) != 0) {
        // Only memory runs out: the packed rows are the store's own.
        throw std::bad_alloc();
    }
    return result;
}

}  // namespace

TMappedPages::TMappedPages(std::size_t size, bool huge)
    : data_(size > 0 ? static_cast<char *>(MapPages(size)) : nullptr), size_(size)
{
    if (huge && data_ != nullptr) {
        AdviseHugePages(data_, size_);
    }
}

TMappedPages TMappedPages::FromHeap(std::size_t size)
{
    // For size 0 the result stays empty without calling malloc, which may return null for 0 and
    // would look like a failure. The size and the heap mark are set only once the memory is there.
    TMappedPages pages;
    if (size > 0) {
        pages.data_ = static_cast<char *>(std::malloc(size));
        if (pages.data_ == nullptr) {
            throw std::bad_alloc();
        }
        pages.size_ = size;
        pages.heap_ = true;
    }
    return pages;
}

TMappedPages TMappedPages::Adopt(void *pages, std::size_t size)
{
    // The pages belong to the result from here on. heap_ stays false, so Free unmaps them, with
    // exactly the size given here.
    TMappedPages adopted;
    adopted.data_ = static_cast<char *>(pages);
    adopted.size_ = size;
    return adopted;
}

void TMappedPages::Free()
{
    // The members keep their old values afterwards, so this may only be called where the object is
    // ending or they are overwritten at once.
    if (heap_) {
        std::free(data_);
    } else if (data_ != nullptr) {
        UnmapPages(data_, size_);
    }
}

TMappedPages::~TMappedPages()
{
    Free();
}

TMappedPages &TMappedPages::operator=(TMappedPages &&other) noexcept
{
    // Without this test a move onto itself would free the pages and then lose track of them.
    if (this != &other) {
        Free();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        heap_ = std::exchange(other.heap_, false);
    }
    return *this;
}

void TMappedPages::Trim(std::size_t keep)
{
    const std::size_t kept = RoundUpToPage(keep);
    // Heap memory can't be given back in part. The size test also keeps the subtraction below from
    // wrapping. For example, keeping 5000 of 65536 bytes with 4096-byte pages leaves 8192 and
    // unmaps 57344.
    if (data_ == nullptr || heap_ || kept >= size_) {
        return;
    }
    // Assigning an empty object frees the whole mapping and leaves a null pointer, so that the
    // object tests as false instead of pointing at unmapped pages.
    if (kept == 0) {
        *this = TMappedPages();
        return;
    }
    UnmapPages(data_ + kept, size_ - kept);
    size_ = kept;
}

std::size_t TRowBlock::MemoryBytes() const
{
    return (Plain != nullptr ? Plain->MemoryBytes() : 0) + (Packed != nullptr ? Packed->Size : 0) +
           FarArrivals.capacity() * sizeof(FarArrivals[0]);
}

TPackedRows PackRows(const TPlainRows &plain, std::size_t rows)
{
    const bool details = static_cast<bool>(plain.Details);
    // The starts as the rows' lengths, the times as steps from the row before.
    std::vector<std::uint32_t> words(IndexWords(rows, details));
    const std::uint32_t *starts = plain.StartWords();
    for (std::size_t i = 0; i < rows; ++i) {
        // The last row has no next start, so it ends where the text ends: starts 0, 10, 25 with 40
        // bytes used give the lengths 10, 15, 15.
        const std::size_t end = i + 1 < rows ? starts[i + 1] : plain.TextUsed;
        words[i] = static_cast<std::uint32_t>(end - starts[i]);
    }
    if (details) {
        const std::uint32_t *given = plain.DetailWords();
        std::uint32_t time = 0;
        for (std::size_t i = 0; i < rows; ++i) {
            // A time earlier than the one before wraps around, and the sum in UnpackRows wraps
            // back: 100, 130, 120 are stored as 100, 30, 4294967286. Each kind of word gets its
            // own run of rows entries, so that like values stand together.
            words[rows + i] = given[i * kDetailsWords] - time;
            time = given[i * kDetailsWords];
            words[2 * rows + i] = given[i * kDetailsWords + 1];
            words[3 * rows + i] = given[i * kDetailsWords + 2];
        }
    }
    std::vector<unsigned char> planes(words.size() * sizeof(std::uint32_t));
    SplitPlanes(words.data(), words.size(), planes.data());

    // The sum of both bounds is enough for the second frame wherever the first one ends, as that
    // takes at most its own bound.
    const std::size_t bound = ZSTD_compressBound(planes.size()) + ZSTD_compressBound(plain.TextUsed);
    auto scratch = std::make_unique_for_overwrite<char[]>(bound);
    TPackedRows packed;
    packed.TextUsed = plain.TextUsed;
    // The index frame goes first, and its size is the only record of where the text frame begins.
    packed.IndexSize =
        Check(ZSTD_compressCCtx(PackContext(), scratch.get(), bound, planes.data(), planes.size(), kLevel));
    packed.Size = packed.IndexSize + Check(ZSTD_compressCCtx(PackContext(),
                                                             scratch.get() + packed.IndexSize,
                                                             bound - packed.IndexSize,
                                                             plain.Text.Get(),
                                                             plain.TextUsed,
                                                             kLevel));
    // Only what the packed rows take is kept.
    packed.Data = std::make_unique_for_overwrite<char[]>(packed.Size);
    std::memcpy(packed.Data.get(), scratch.get(), packed.Size);
    return packed;
}

std::unique_ptr<TPlainRows> UnpackRows(const TPackedRows &packed, std::size_t rows, bool details)
{
    auto plain = std::make_unique<TPlainRows>();
    plain->Text = TMappedPages::FromHeap(packed.TextUsed);
    plain->TextUsed = packed.TextUsed;
    Check(ZSTD_decompressDCtx(UnpackContext(),
                              plain->Text.Get(),
                              plain->Text.Size(),
                              packed.Data.get() + packed.IndexSize,
                              packed.Size - packed.IndexSize));

    // The size must come out as it did when packing: a buffer too small makes zstd fail, and a
    // wrong row count would cut the planes in the wrong places.
    std::vector<unsigned char> planes(IndexWords(rows, details) * sizeof(std::uint32_t));
    Check(ZSTD_decompressDCtx(UnpackContext(), planes.data(), planes.size(), packed.Data.get(), packed.IndexSize));
    std::vector<std::uint32_t> words(IndexWords(rows, details));
    JoinPlanes(planes.data(), words.size(), words.data());

    plain->Starts = TMappedPages::FromHeap(rows * sizeof(std::uint32_t));
    std::uint32_t *starts = plain->StartWords();
    std::uint32_t start = 0;
    for (std::size_t i = 0; i < rows; ++i) {
        // Stored before the length is added, so the lengths 10, 15, 15 give 0, 10, 25. The first
        // start always comes back as 0, so packed rows must begin at the start of their text.
        starts[i] = start;
        start += words[i];
    }
    if (details) {
        plain->Details = TMappedPages::FromHeap(rows * kDetailsWords * sizeof(std::uint32_t));
        std::uint32_t *given = plain->DetailWords();
        std::uint32_t time = 0;
        for (std::size_t i = 0; i < rows; ++i) {
            // Added before it is stored, unlike the starts: the steps 100, 30, 4294967286 give
            // 100, 130, 120 again.
            time += words[rows + i];
            given[i * kDetailsWords] = time;
            given[i * kDetailsWords + 1] = words[2 * rows + i];
            given[i * kDetailsWords + 2] = words[3 * rows + i];
        }
    }
    return plain;
}

std::unique_ptr<TPlainRows> CopyRows(const TPlainRows &plain, std::size_t rows)
{
    auto copy = std::make_unique<TPlainRows>();
    // The source may be on the heap or mapped, but the copy is always mapped, in whole pages. Only
    // the used text and the first rows entries are copied, not the spare room behind them.
    copy->Text = TMappedPages(RoundUpToPage(plain.TextUsed), false);
    copy->TextUsed = plain.TextUsed;
    std::memcpy(copy->Text.Get(), plain.Text.Get(), plain.TextUsed);
    copy->Starts = TMappedPages(RoundUpToPage(rows * sizeof(std::uint32_t)), false);
    std::memcpy(copy->Starts.Get(), plain.Starts.Get(), rows * sizeof(std::uint32_t));
    if (plain.Details) {
        copy->Details = TMappedPages(RoundUpToPage(rows * kDetailsWords * sizeof(std::uint32_t)), false);
        std::memcpy(copy->Details.Get(), plain.Details.Get(), rows * kDetailsWords * sizeof(std::uint32_t));
    }
    return copy;
}
