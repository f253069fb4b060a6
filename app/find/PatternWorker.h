#pragma once

#include <vintrel_find/RowMatcher.h>

#include <vintrel_list/RowStore.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Rows handed to the pattern's thread: copies of their text and details, so
// that it reads nothing the window's thread keeps.
struct TPatternJob {
    // Whether each row matches, for the scan from the newest row down or
    // for rows that arrived, oldest first; or where in each row it matches.
    enum class TKind { Scan, Arrived, Ranges };
    struct TRow {
        std::size_t Stored = 0;
        std::size_t Offset = 0;  // of its text in Bytes
        std::size_t Size = 0;
        bool Wide = false;
        TRowStore::TRowDetails Details;
    };

    TKind Kind = TKind::Scan;
    std::uint64_t Generation = 0;
    std::vector<TRow> Rows;
    std::vector<char> Bytes;

    void Add(std::size_t stored, const TRowText &text, const TRowStore::TRowDetails &details);
};

// What the thread found for a job's rows, in the job's order.
struct TPatternAnswer {
    struct TRanges {
        std::vector<TTextRange> Text;
        std::vector<TTextRange> Details;
    };

    TPatternJob::TKind Kind = TPatternJob::TKind::Scan;
    std::uint64_t Generation = 0;
    std::vector<std::size_t> Stored;
    // Scan and Arrived: 1 where the row matches.
    std::vector<unsigned char> Matches;
    // Ranges: where each row matches.
    std::vector<TRanges> Ranges;
};

// The thread that tries a pattern on rows, so that however long one try
// takes, the window's thread never waits for it. Jobs go in tagged with the
// search they belong to; a new search (Begin) drops the jobs of the old one,
// and the thread leaves the old job it is on between two rows. Answers go
// back through a queue; the thread calls `ready` when the queue has become
// non-empty, with no lock held, and the window's thread takes them all. No
// lock is ever held across a try of the pattern. Started with the first
// search, stopped and joined by the destructor, which waits for at most the
// try in progress.
class TPatternWorker {
public:
    explicit TPatternWorker(std::function<void()> ready);
    ~TPatternWorker();
    TPatternWorker(const TPatternWorker &) = delete;
    TPatternWorker &operator=(const TPatternWorker &) = delete;

    // Starts a search for what; its generation, which its jobs carry.
    std::uint64_t Begin(const TFindText &what, bool details);
    // Drops every job and answer; the generation after it matches no job.
    void End();
    void Submit(TPatternJob job);
    // Every answer waiting, oldest first; those of an old search included.
    std::vector<TPatternAnswer> TakeAnswers();

private:
    void Run();
    TPatternAnswer Work(const TPatternJob &job, const TRowMatcher &matcher) const;
    bool Interrupted(std::uint64_t generation) const { return generation_.load() != generation; }

    const std::function<void()> ready_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    // The search the jobs are for; changed under the lock, read without it
    // between rows.
    std::atomic<std::uint64_t> generation_{0};
    TFindText what_;
    bool details_ = false;
    // Rows that arrived and the scan's, in order; where rows match, first.
    std::deque<TPatternJob> jobs_;
    std::deque<TPatternJob> rangeJobs_;
    std::vector<TPatternAnswer> answers_;
    std::thread thread_;
};
