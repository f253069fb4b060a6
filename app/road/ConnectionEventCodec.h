#pragma once

#include <vintrel_road/RowSink.h>

#include <vintrel_receiver/Context.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// How the receiver's events travel to the main thread through the queue, as
// bytes: a received line with its arrival time and connection number in
// front, and a connection's opening and closing packed the same way, so that
// they keep their place among the lines. Written on a connection thread and
// read on the main thread of the same process, so the numbers are laid out
// as the machine has them. Writing allocates nothing.
class TConnectionEventCodec {
public:
    using TClock = TIdContext::TClock;

    // An address text, IPv6 with a zone included, fits in this many bytes;
    // a longer one is cut.
    static constexpr std::size_t kMaxPeerIPSize = 64;
    // In front of a received line: its arrival time and connection number.
    static constexpr std::size_t kLineHeaderSize = sizeof(std::int64_t) + sizeof(std::uint32_t);
    // The most an opening takes: the numbers, the family and the longest
    // address.
    static constexpr std::size_t kMaxOpenedSize =
        sizeof(std::int64_t) + sizeof(std::uint32_t) + sizeof(std::uint16_t) + sizeof(std::uint8_t) + kMaxPeerIPSize;
    static constexpr std::size_t kClosedSize = sizeof(std::int64_t) + sizeof(std::uint32_t) + sizeof(std::uint8_t);

    struct TLineHeader {
        std::int64_t ArrivedUs = 0;
        std::uint32_t Connection = 0;
    };

    // What the sinks are told; PeerIP read is a view into the bytes it was
    // read from.
    using TOpened = TConnectionOpened;
    using TClosed = TConnectionClosed;

    using TOpenedBytes = std::array<char, kMaxOpenedSize>;
    using TClosedBytes = std::array<char, kClosedSize>;

    // Microseconds since the epoch, as the list keeps times.
    static std::int64_t Microseconds(TClock::time_point at);

    // What is known of a connection when it opens, and when it has closed.
    static TOpened OpenedOf(const TIdContext &context);
    static TClosed ClosedOf(const TIdContext &context);

    using TLineHeaderBytes = std::array<char, kLineHeaderSize>;

    // The header, written into out, for the line to follow it.
    static std::string_view WriteLineHeader(const TLineHeader &header, TLineHeaderBytes &out);
    // The header in front of entry, taken off it. entry holds at least
    // kLineHeaderSize bytes.
    static TLineHeader TakeLineHeader(std::string_view &entry);

    // Written into out; the bytes written.
    static std::string_view Write(const TOpened &opened, TOpenedBytes &out);
    static std::string_view Write(const TClosed &closed, TClosedBytes &out);
    // Read from what Write gave.
    static TOpened ReadOpened(std::string_view bytes);
    static TClosed ReadClosed(std::string_view bytes);
};
