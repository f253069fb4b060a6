#pragma once

// One descriptor held back for when the process has run out of them. Once
// accept() fails for want of a descriptor, the client stays in the listen
// queue with no word, and the queue fills with clients that wait for good;
// freeing the reserve lets the listener take one such client, tell it to try
// again later and close it, and then take the reserve again.
class TDescriptorReserve {
public:
    // Descriptors that clients never take: the program's own files, pipes
    // and windows, and the libraries under it, still open when clients use
    // every other one.
    static constexpr int kHeadroom = 16;

    // Whether a client on `descriptor` leaves the headroom free. The system
    // hands out the lowest free descriptor, so one this high means nearly
    // all below it are taken.
    static bool LeavesHeadroom(int descriptor);

    TDescriptorReserve();  // takes the reserve, if the system gives one
    ~TDescriptorReserve();
    TDescriptorReserve(const TDescriptorReserve &) = delete;
    TDescriptorReserve &operator=(const TDescriptorReserve &) = delete;

    bool Held() const { return fd_ >= 0; }
    void Release();
    // Takes the reserve again if it is not held; false if no descriptor is
    // free yet.
    bool Retake();

private:
    int fd_ = -1;
};
