#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

// The receive buffer of one connection and the framing of its lines.
// A line is the bytes up to the next LF, without the LF; one CR just before
// the LF is dropped too. At most maxLineLength bytes may stand before the LF
// (a dropped CR counts); a longer line is reported as soon as it is known to
// be too long, so the buffer never holds more than the limit plus one read.
class TLineBuffer {
public:
    enum class TExtract { Line, NeedMore, TooLong };

    explicit TLineBuffer(std::size_t maxLineLength);

    // Space for the next read of at most readSize bytes; Commit() says how
    // many of them were filled.
    std::span<char> WritableSpace(std::size_t readSize);
    void Commit(std::size_t count);

    // Takes the next complete line out of the buffer, as raw bytes: a view
    // into the buffer, valid until the next WritableSpace(), Clear() or
    // GiveBack().
    TExtract ExtractLine(std::string_view &line);

    bool Empty() const { return begin_ == end_; }
    std::size_t Size() const { return end_ - begin_; }
    void Clear();
    // Gives the buffer's memory back while it holds nothing; the next read
    // takes it again.
    void GiveBack();
    // What the buffer holds, in use or not.
    std::size_t Capacity() const { return data_.capacity(); }

private:
    std::size_t maxLineLength_;
    std::vector<char> data_;
    std::size_t begin_ = 0;    // first unprocessed byte
    std::size_t end_ = 0;      // one past the last received byte
    std::size_t scanned_ = 0;  // bytes from begin_ known to hold no LF
};
