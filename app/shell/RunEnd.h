#pragma once

#include <vintrel_road/RowSink.h>

#include <QTimer>

#include <chrono>
#include <cstdint>
#include <optional>

// Ends the run by itself, as SIGTERM would, for a plug-in's tests: once so
// many lines have been received, or once the clients have been gone for a
// while, after the first came. It follows every other sink on the road, so
// that the row that ends the run has reached them all. Main thread.
class TRunEnd : public TRowSink {
public:
    TRunEnd(std::optional<std::uint64_t> afterLines, std::optional<std::chrono::milliseconds> whenIdle);

    void RowReceived(const TReceivedRow &row) override;
    void ConnectionOpened(const TConnectionOpened &opened) override;
    void ConnectionClosed(const TConnectionClosed &closed) override;

private:
    static void End();

    const std::optional<std::uint64_t> afterLines_;
    const bool endsWhenIdle_;
    std::uint64_t lines_ = 0;
    std::uint64_t open_ = 0;
    // Runs while no client is connected, once one has come.
    QTimer idle_;
};
