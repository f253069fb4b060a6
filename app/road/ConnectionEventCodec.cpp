/*
 * Packs a received line's header and a connection's opening and closing into byte arrays the
 * caller owns, and unpacks them on the other side of the queue. Fields lie back to back without
 * padding, so each reader must take them in the order and with the types its writer used. Nothing
 * in the bytes tells what kind of entry they are; the callback queued with them picks the matching
 * reader.
 */
#include "ConnectionEventCodec.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

// memcpy rather than a cast, since a field may start at an address not aligned for T. T alone sets
// how many bytes are written.
template <typename T>
char *Put(char *out, T value)
{
    std::memcpy(out, &value, sizeof value);
    return out + sizeof value;
}

template <typename T>
const char *Take(const char *in, T &value)
{
    std::memcpy(&value, in, sizeof value);
    return in + sizeof value;
}

}  // namespace

std::int64_t TConnectionEventCodec::Microseconds(TClock::time_point at)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
}

TConnectionEventCodec::TOpened TConnectionEventCodec::OpenedOf(const TIdContext &context)
{
    return {
        context.Number(), Microseconds(context.OpenedAt()), context.PeerIP(), context.PeerPort(), context.PeerIsIPv6()};
}

TConnectionEventCodec::TClosed TConnectionEventCodec::ClosedOf(const TIdContext &context)
{
    return {context.Number(), Microseconds(context.ClosedAt()), context.CloseReason()};
}

std::string_view TConnectionEventCodec::WriteLineHeader(const TLineHeader &header, TLineHeaderBytes &out)
{
    Put(Put(out.data(), header.ArrivedUs), header.Connection);
    return {out.data(), out.size()};
}

// Moves the caller's view past the 12 header bytes: an entry of 20 bytes is left as 8 bytes of
// text.
TConnectionEventCodec::TLineHeader TConnectionEventCodec::TakeLineHeader(std::string_view &entry)
{
    TLineHeader header;
    Take(Take(entry.data(), header.ArrivedUs), header.Connection);
    entry.remove_prefix(kLineHeaderSize);
    return header;
}

std::string_view TConnectionEventCodec::Write(const TOpened &opened, TOpenedBytes &out)
{
    // Without the cut, a longer address would run past the end of out.
    const std::size_t ipSize = std::min(opened.PeerIP.size(), kMaxPeerIPSize);
    char *end = Put(out.data(), opened.OpenedUs);
    end = Put(end, opened.Number);
    end = Put(end, opened.PeerPort);
    end = Put(end, static_cast<std::uint8_t>(opened.PeerIsIPv6 ? 1 : 0));
    // The address goes last, so it needs no length of its own: 15 bytes of fixed fields and a
    // 9-byte address make an entry of 24.
    end = std::copy_n(opened.PeerIP.data(), ipSize, end);
    return {out.data(), static_cast<std::size_t>(end - out.data())};
}

std::string_view TConnectionEventCodec::Write(const TClosed &closed, TClosedBytes &out)
{
    char *end = Put(out.data(), closed.ClosedUs);
    end = Put(end, closed.Number);
    // The reason travels as one byte, so the enum's values must stay within 0 to 255.
    Put(end, static_cast<std::uint8_t>(closed.Reason));
    return {out.data(), out.size()};
}

TConnectionEventCodec::TOpened TConnectionEventCodec::ReadOpened(std::string_view bytes)
{
    TOpened opened;
    std::uint8_t v6 = 0;
    const char *in = Take(bytes.data(), opened.OpenedUs);
    in = Take(in, opened.Number);
    in = Take(in, opened.PeerPort);
    in = Take(in, v6);
    opened.PeerIsIPv6 = v6 != 0;
    opened.PeerIP = std::string_view(in, static_cast<std::size_t>(bytes.data() + bytes.size() - in));
    return opened;
}

TConnectionEventCodec::TClosed TConnectionEventCodec::ReadClosed(std::string_view bytes)
{
    TClosed closed;
    std::uint8_t reason = 0;
    const char *in = Take(bytes.data(), closed.ClosedUs);
    in = Take(in, closed.Number);
    Take(in, reason);
    closed.Reason = static_cast<TIdCloseReason>(reason);
    return closed;
}
