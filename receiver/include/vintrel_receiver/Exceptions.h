#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// Failures the receiver raises to its caller. Only switching the receiver on
// raises; failures on listener and connection threads end the accept or the
// connection concerned and are dropped there.
class EIdException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A listening socket could not be bound, whatever the system's reason. The
// message is the same for every port; Port() says which one it was.
class EIdCouldNotBindSocket : public EIdException {
public:
    explicit EIdCouldNotBindSocket(std::uint16_t port = 0);
    std::uint16_t Port() const { return port_; }

private:
    std::uint16_t port_;
};

// A socket call other than bind failed: "Socket Error # <number>\r\n<text>".
class EIdSocketError : public EIdException {
public:
    EIdSocketError(int lastError, const std::string &description);
    int LastError() const { return lastError_; }

private:
    int lastError_;
};
