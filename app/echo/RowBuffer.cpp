#include "RowBuffer.h"

#include <algorithm>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

TRowBuffer::TRowBuffer(std::size_t capacity) : highMark_(std::max<std::size_t>(capacity, 1)), lowMark_(capacity / 2)
{
}

TRowBuffer::TGrowth TRowBuffer::Grew(std::size_t bytes)
{
    TGrowth growth;
    growth.WakeWriter = buffered_ < WakeMark() && buffered_ + bytes >= WakeMark();
    buffered_ += bytes;
    NoteBuffered();
    growth.FullChanged = buffered_ >= highMark_ && SetFull(true);
    return growth;
}

bool TRowBuffer::Written(std::size_t bytes, std::size_t rows)
{
    buffered_ -= bytes;
    rowsWritten_ += rows;
    return buffered_ <= lowMark_ && SetFull(false);
}

bool TRowBuffer::Reformatted(std::size_t rowBytes, std::size_t lineBytes)
{
    buffered_ = buffered_ - rowBytes + lineBytes;
    NoteBuffered();
    if (buffered_ >= highMark_) {
        return SetFull(true);
    }
    return buffered_ <= lowMark_ && SetFull(false);
}

bool TRowBuffer::Abandon()
{
    gone_ = true;
    goneSeen_.store(true, std::memory_order_relaxed);
    pending_ = {};
    buffered_ = 0;
    return SetFull(false);
}

bool TRowBuffer::SetFull(bool full)
{
    if (full_ == full) {
        return false;
    }
    full_ = full;
    return true;
}

std::optional<bool> TRowBuffer::FullNews()
{
    if (told_ == full_) {
        return std::nullopt;
    }
    told_ = full_;
    return told_;
}

std::size_t TRowBuffer::CountLineEnds(std::string_view bytes)
{
    // Sixteen bytes at a time where the processor has the instructions,
    // since a flood writes a gigabyte a second: each byte's own count of
    // line ends, added up sixteen at a time (a byte holds 255 at most), with
    // no count of bits per step, which without the processor's own
    // instruction would be a call.
    std::size_t count = 0;
    std::size_t i = 0;
#ifdef __SSE2__
    const __m128i lineEnd = _mm_set1_epi8('\n');
    while (bytes.size() - i >= 16) {
        const std::size_t steps = std::min<std::size_t>((bytes.size() - i) / 16, 255);
        __m128i perByte = _mm_setzero_si128();
        for (std::size_t step = 0; step < steps; ++step, i += 16) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes.data() + i));
            // A line end compares as -1.
            perByte = _mm_sub_epi8(perByte, _mm_cmpeq_epi8(chunk, lineEnd));
        }
        const __m128i sums = _mm_sad_epu8(perByte, _mm_setzero_si128());
        count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
    }
#endif
    return count +
           static_cast<std::size_t>(std::count(bytes.begin() + static_cast<std::ptrdiff_t>(i), bytes.end(), '\n'));
}
