#pragma once

#include <stdexcept>
#include <string>

// Failures the receiver raises to its caller. Only switching the receiver on
// raises; failures on listener and connection threads end the accept or the
// connection concerned and are dropped there.
class EIdException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A listening socket could not be bound, whatever the system's reason.
class EIdCouldNotBindSocket : public EIdException {
public:
    EIdCouldNotBindSocket();
};

// A socket call other than bind failed: "Socket Error # <number>\r\n<text>".
class EIdSocketError : public EIdException {
public:
    EIdSocketError(int lastError, const std::string &description);
    int LastError() const { return lastError_; }

private:
    int lastError_;
};
