#include "Binding.h"

#include <vintrel_receiver/Exceptions.h>

#include <asio/ip/address.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/socket_base.hpp>

#include <cerrno>

bool SystemSupportsIPv6(asio::io_context &io)
{
    asio::ip::tcp::socket probe(io);
    asio::error_code error;
    probe.open(asio::ip::tcp::v6(), error);
    return !error;
}

bool ReuseAddress(TIdReuseSocket reuse)
{
    switch (reuse) {
    case TIdReuseSocket::rsTrue:
        return true;
    case TIdReuseSocket::rsFalse:
        return false;
    case TIdReuseSocket::rsOSDependent:
#ifdef _WIN32
        return false;
#else
        return true;
#endif
    }
    return false;
}

void ThrowSocketError(const asio::error_code &error)
{
    throw EIdSocketError(error.value(), error.message());
}

void BindListeningSocket(asio::ip::tcp::acceptor &acceptor,
                         TIdSocketHandle &binding,
                         std::uint16_t defaultPort,
                         bool reuseAddress)
{
    const bool v6 = binding.IPVersion == TIdIPVersion::Id_IPv6;
    asio::error_code error;
    asio::ip::address address =
        v6 ? asio::ip::address(asio::ip::address_v6::any()) : asio::ip::address(asio::ip::address_v4::any());
    if (!binding.IP.empty()) {
        address = asio::ip::make_address(binding.IP, error);
        if (error) {
            ThrowSocketError(error);
        }
    }
    acceptor.open(v6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), error);
    if (error) {
        ThrowSocketError(error);
    }
    if (v6) {
        acceptor.set_option(asio::ip::v6_only(true), error);
        if (error) {
            ThrowSocketError(error);
        }
    }
    acceptor.set_option(asio::socket_base::reuse_address(reuseAddress), error);
    if (error) {
        ThrowSocketError(error);
    }
    const std::uint16_t port = binding.Port != 0 ? binding.Port : defaultPort;
    acceptor.bind({address, port}, error);
    // An address that is none of this machine's is no port taken.
    if (error.value() == EADDRNOTAVAIL) {
        ThrowSocketError(error);
    }
    if (error) {
        throw EIdCouldNotBindSocket(port);
    }
    binding.Port = acceptor.local_endpoint().port();
}
