#include "LineBuffer.h"

#include <cstring>

TLineBuffer::TLineBuffer(std::size_t maxLineLength) : maxLineLength_(maxLineLength)
{
}

std::span<char> TLineBuffer::WritableSpace(std::size_t readSize)
{
    if (begin_ == end_) {
        begin_ = end_ = scanned_ = 0;
    }
    if (data_.size() - end_ < readSize) {
        // Move the unfinished line to the front before growing, so that the
        // buffer stays at the size of one line plus one read.
        const std::size_t pending = end_ - begin_;
        if (begin_ > 0) {
            std::memmove(data_.data(), data_.data() + begin_, pending);
            begin_ = 0;
            end_ = pending;
        }
        if (data_.size() - end_ < readSize) {
            // By a quarter of a read past what is needed, not by doubling:
            // that would take a second read's room for the few bytes of a
            // line begun, and a long line that comes slowly still grows the
            // buffer only a few times.
            if (data_.capacity() < end_ + readSize) {
                data_.reserve(end_ + readSize + readSize / 4);
            }
            data_.resize(end_ + readSize);
        }
    }
    return {data_.data() + end_, readSize};
}

void TLineBuffer::Commit(std::size_t count)
{
    end_ += count;
}

TLineBuffer::TExtract TLineBuffer::ExtractLine(std::string_view &line)
{
    const std::size_t pending = end_ - begin_;
    if (pending == scanned_) {
        return pending > maxLineLength_ ? TExtract::TooLong : TExtract::NeedMore;
    }
    const char *start = data_.data() + begin_;
    const void *lf = std::memchr(start + scanned_, '\n', pending - scanned_);
    if (lf == nullptr) {
        scanned_ = pending;
        return pending > maxLineLength_ ? TExtract::TooLong : TExtract::NeedMore;
    }
    const std::size_t length = static_cast<const char *>(lf) - start;
    if (length > maxLineLength_) {
        return TExtract::TooLong;
    }
    const std::size_t textLength = (length > 0 && start[length - 1] == '\r') ? length - 1 : length;
    line = std::string_view(start, textLength);
    begin_ += length + 1;
    scanned_ = 0;
    return TExtract::Line;
}

void TLineBuffer::Clear()
{
    begin_ = end_ = scanned_ = 0;
}

void TLineBuffer::GiveBack()
{
    if (Empty()) {
        Clear();
        std::vector<char>().swap(data_);
    }
}
