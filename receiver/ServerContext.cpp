#include "ServerContext.h"

namespace {

// The peer as accept saw it; empty when the socket can no longer tell.
asio::ip::tcp::endpoint PeerOf(const asio::ip::tcp::socket &socket)
{
    asio::error_code error;
    asio::ip::tcp::endpoint peer = socket.remote_endpoint(error);
    return error ? asio::ip::tcp::endpoint() : peer;
}

}  // namespace

TIdServerContext::TIdServerContext(asio::ip::tcp::socket socket, std::uint32_t number)
    : TIdServerContext(PeerOf(socket), std::move(socket), number)
{
}

TIdServerContext::TIdServerContext(const asio::ip::tcp::endpoint &peer,
                                   asio::ip::tcp::socket &&socket,
                                   std::uint32_t number)
    : TIdContext(number, peer.address().to_string(), peer.port(), peer.address().is_v6()),
      connection_(std::move(socket))
{
}
