#include "Context.h"

namespace {

// The peer as accept saw it; empty when the socket can no longer tell.
asio::ip::tcp::endpoint PeerOf(const asio::ip::tcp::socket &socket)
{
    asio::error_code error;
    asio::ip::tcp::endpoint peer = socket.remote_endpoint(error);
    return error ? asio::ip::tcp::endpoint() : peer;
}

}  // namespace

TIdContext::TIdContext(asio::ip::tcp::socket socket, std::uint32_t number)
    : TIdContext(PeerOf(socket), std::move(socket), number)
{
}

TIdContext::TIdContext(const asio::ip::tcp::endpoint &peer, asio::ip::tcp::socket &&socket, std::uint32_t number)
    : connection_(std::move(socket)),
      number_(number),
      peerIP_(peer.address().to_string()),
      peerPort_(peer.port()),
      peerIPv6_(peer.address().is_v6()),
      openedAt_(TClock::now())
{
}
