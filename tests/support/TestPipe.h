#pragma once

#include <cstddef>
#include <string>

// A pipe whose write end is left blocking, as standard output usually is;
// the test reads the other end without waiting.
class TPipe {
public:
    TPipe();
    ~TPipe();
    TPipe(const TPipe &) = delete;
    TPipe &operator=(const TPipe &) = delete;

    int WriteEnd() const { return fds_[1]; }

    // The least the system allows, one page, so that a few rows fill it.
    void MakeSmall();

    // What has arrived since the last call.
    std::string Read();

    void CloseReadEnd();

private:
    int fds_[2] = {-1, -1};
};

// Reads the pipe, letting the event loop turn, until count line ends have
// arrived or a minute has passed; on time-out the caller sees the lines that
// did come.
std::string ReadLines(TPipe &pipe, std::size_t count, std::string text = {});

// count rows of a few dozen bytes, each with its number and a line end.
std::string NumberedRows(int count, const std::string &prefix = "row ");
