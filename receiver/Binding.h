#pragma once

#include <vintrel_receiver/TCPServer.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>

// Whether the system gives IPv6 sockets at all.
bool SystemSupportsIPv6(asio::io_context &io);

// Whether SO_REUSEADDR goes on for the setting, on this system.
bool ReuseAddress(TIdReuseSocket reuse);

// Raises the failure of a socket call as EIdSocketError.
[[noreturn]] void ThrowSocketError(const asio::error_code &error);

// Opens, configures and binds the socket of one binding, and records the
// port it got. A refused bind is always "address in use" to the caller, but
// for an address that is not the machine's own.
void BindListeningSocket(asio::ip::tcp::acceptor &acceptor,
                         TIdSocketHandle &binding,
                         std::uint16_t defaultPort,
                         bool reuseAddress);
