#pragma once

// A descriptor that a blocked poll() can wait on besides its sockets, so that
// another thread can wake it without a time-out to look at a flag. Signal()
// leaves it readable until Clear().
class TWakeUp {
public:
    TWakeUp();  // throws std::system_error when the system has none to give
    ~TWakeUp();
    TWakeUp(const TWakeUp &) = delete;
    TWakeUp &operator=(const TWakeUp &) = delete;

    int Handle() const { return fd_; }
    void Signal();
    void Clear();

private:
    int fd_ = -1;
};
