/*
 * Captures what is written to a descriptor: the writer gets the blocking end, and the test drains
 * the non-blocking one. ReadLines repeats Read between turns of the Qt event loop, so writers that
 * depend on that loop can make progress.
 */
#include "TestPipe.h"

#include <QTest>

#include <algorithm>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

TPipe::TPipe()
{
    if (pipe2(fds_, O_CLOEXEC) != 0 || fcntl(fds_[0], F_SETFL, O_NONBLOCK) != 0) {
        throw std::runtime_error("pipe");
    }
}

TPipe::~TPipe()
{
    CloseReadEnd();
    close(fds_[1]);
}

void TPipe::MakeSmall()
{
    fcntl(fds_[1], F_SETPIPE_SZ, 4096);
}

std::string TPipe::Read()
{
    std::string text;
    char buffer[65536];
    ssize_t n = 0;
    // Ends on an empty pipe, where the non-blocking read gives -1, as well as at the end of the
    // stream, where it gives 0.
    while ((n = read(fds_[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

void TPipe::CloseReadEnd()
{
    if (fds_[0] >= 0) {
        close(fds_[0]);
        fds_[0] = -1;
    }
}

std::string ReadLines(TPipe &pipe, std::size_t count, std::string text)
{
    const auto lineEnds = [&text] { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); };
    // Line ends already in the text passed in count towards the total.
    [[maybe_unused]] const bool all =
        QTest::qWaitFor([&] { return (text += pipe.Read(), lineEnds() >= count); }, 60000);
    return text;
}

std::string NumberedRows(int count, const std::string &prefix)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += prefix + std::to_string(i) + " of a few dozen bytes, to fill buffers\n";
    }
    return text;
}
