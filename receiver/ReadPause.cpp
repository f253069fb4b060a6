#include <vintrel_receiver/ReadPause.h>

void TIdReadPause::Hold(unsigned reason, TWhom whom)
{
    std::lock_guard lock(mutex_);
    if (whom == TWhom::StreamingConnections && streaming_.load() == 0) {
        episode_.fetch_add(1);
    }
    (whom == TWhom::EveryConnection ? every_ : streaming_).fetch_or(reason);
}

void TIdReadPause::Release(unsigned reason)
{
    {
        std::lock_guard lock(mutex_);
        every_.fetch_and(~reason);
        streaming_.fetch_and(~reason);
    }
    othersReleased_.notify_all();
    for (unsigned i = 0; i < kStreamsReleasedAtOnce; ++i) {
        streamsReleased_.notify_one();
    }
}

void TIdReadPause::PassOn(TShare &share)
{
    if (share.owesTurn) {
        share.owesTurn = false;
        streamsReleased_.notify_one();
    }
}

bool TIdReadPause::WaitWhileHeld(const std::stop_token &stop, bool streaming, TShare &share)
{
    // A client that waits for each reply counts its lines while the streams
    // are held, and past its share is held as a stream is.
    const auto spared = [this, streaming, &share] {
        if (streaming || streaming_.load() == 0) {
            return false;
        }
        const std::uint64_t episode = episode_.load();
        if (share.episode != episode) {
            share.episode = episode;
            share.lines = 0;
        }
        return share.lines < kLinesWhileStreamsHeld;
    };
    const auto free = [&] {
        if (every_.load() != 0) {
            return false;
        }
        if (streaming_.load() == 0) {
            return true;
        }
        if (spared()) {
            ++share.lines;
            return true;
        }
        return false;
    };
    if (free()) {
        return true;
    }
    std::unique_lock lock(mutex_);
    if (!streaming) {
        return othersReleased_.wait(lock, stop, free);
    }
    // Every held stream waits for the same: when one finds it held still,
    // so would the others, and the next release wakes them again. One that
    // goes on, or stops, lets the next one go.
    const bool goesOn = streamsReleased_.wait(lock, stop, free);
    lock.unlock();
    if (goesOn) {
        share.owesTurn = true;
    } else {
        streamsReleased_.notify_one();
    }
    return goesOn;
}
