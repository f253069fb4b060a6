#include "RunEnd.h"

#include <QCoreApplication>

TRunEnd::TRunEnd(std::optional<std::uint64_t> afterLines, std::optional<std::chrono::milliseconds> whenIdle)
    : afterLines_(afterLines), endsWhenIdle_(whenIdle.has_value())
{
    idle_.setSingleShot(true);
    if (whenIdle) {
        idle_.setInterval(*whenIdle);
        QObject::connect(&idle_, &QTimer::timeout, &idle_, &TRunEnd::End);
    }
}

void TRunEnd::RowReceived(const TReceivedRow & /*row*/)
{
    if (afterLines_ && ++lines_ == *afterLines_) {
        End();
    }
}

void TRunEnd::ConnectionOpened(const TConnectionOpened & /*opened*/)
{
    ++open_;
    idle_.stop();
}

void TRunEnd::ConnectionClosed(const TConnectionClosed & /*closed*/)
{
    if (open_ > 0 && --open_ == 0 && endsWhenIdle_) {
        idle_.start();
    }
}

// The main loop ends, and the program closes as it does on SIGTERM: the
// receiver first, then every acknowledged row is written.
void TRunEnd::End()
{
    QCoreApplication::exit(0);
}
