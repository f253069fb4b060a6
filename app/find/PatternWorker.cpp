/*
 * Tests rows against a search on one background thread, fed by two queues that mutex_ guards.
 * Submit queues a job and wakes Run, which has Work test the rows with the lock released and then
 * stores the answer for TakeAnswers. Begin and End raise generation_, which makes Submit refuse,
 * and Run discard, work that carries an older number. The thread starts with the first Begin, so a
 * worker that never searches has none.
 */
#include "PatternWorker.h"

#include <optional>
#include <utility>

void TPatternJob::Add(std::size_t stored, const TRowText &text, const TRowStore::TRowDetails &details)
{
    // The offset is taken before the bytes go in: after a row of 5 bytes the next starts at 5. It
    // is not a pointer, as Bytes may move when it grows.
    Rows.push_back({stored, Bytes.size(), text.Size, text.Wide, details});
    Bytes.insert(Bytes.end(), text.Data, text.Data + text.Size);
}

TPatternWorker::TPatternWorker(std::function<void()> ready) : ready_(std::move(ready))
{
}

TPatternWorker::~TPatternWorker()
{
    {
        // Set under the lock, so that Run cannot miss it between testing its condition and going
        // to sleep. The raised generation makes Work leave its job before the next row.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        generation_.fetch_add(1);
    }
    wake_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::uint64_t TPatternWorker::Begin(const TFindText &what, bool details)
{
    std::uint64_t generation = 0;
    {
        const std::lock_guard lock(mutex_);
        // fetch_add returns the old number, so 1 is added to get the new one.
        generation = generation_.fetch_add(1) + 1;
        what_ = what;
        details_ = details;
        jobs_.clear();
        rangeJobs_.clear();
        answers_.clear();
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { Run(); });
        }
    }
    return generation;
}

void TPatternWorker::End()
{
    const std::lock_guard lock(mutex_);
    generation_.fetch_add(1);
    jobs_.clear();
    rangeJobs_.clear();
    answers_.clear();
}

void TPatternWorker::Submit(TPatternJob job)
{
    {
        const std::lock_guard lock(mutex_);
        if (job.Generation != generation_.load()) {
            return;
        }
        (job.Kind == TPatternJob::TKind::Ranges ? rangeJobs_ : jobs_).push_back(std::move(job));
    }
    wake_.notify_one();
}

std::vector<TPatternAnswer> TPatternWorker::TakeAnswers()
{
    std::vector<TPatternAnswer> answers;
    const std::lock_guard lock(mutex_);
    answers.swap(answers_);
    return answers;
}

void TPatternWorker::Run()
{
    // The matcher of the search under way, made on this thread: it keeps
    // scratch of its own, and its pattern is compiled here.
    std::optional<TRowMatcher> matcher;
    // Searches count from 1, so 0 matches no job and the first one makes the matcher.
    std::uint64_t matcherGeneration = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty() || !rangeJobs_.empty(); });
        if (stopping_) {
            return;
        }
        std::deque<TPatternJob> &from = rangeJobs_.empty() ? jobs_ : rangeJobs_;
        const TPatternJob job = std::move(from.front());
        from.pop_front();
        if (Interrupted(job.Generation)) {
            continue;
        }
        // Made while the lock is held, since Begin writes what_ and details_ under it.
        if (job.Generation != matcherGeneration) {
            matcher.emplace(what_, details_);
            matcherGeneration = job.Generation;
        }
        lock.unlock();
        TPatternAnswer answer = Work(job, *matcher);
        lock.lock();
        // Begin or End may have run while the lock was free and emptied answers_; an old answer
        // must not follow.
        if (Interrupted(job.Generation)) {
            continue;
        }
        // One call covers all the answers that gather until TakeAnswers empties the queue, so the
        // receiver has to take them each time it is told.
        const bool wasEmpty = answers_.empty();
        answers_.push_back(std::move(answer));
        if (wasEmpty) {
            lock.unlock();
            ready_();
            lock.lock();
        }
    }
}

TPatternAnswer TPatternWorker::Work(const TPatternJob &job, const TRowMatcher &matcher) const
{
    TPatternAnswer answer;
    answer.Kind = job.Kind;
    answer.Generation = job.Generation;
    answer.Stored.reserve(job.Rows.size());
    for (const TPatternJob::TRow &row : job.Rows) {
        // The answer is then cut short, but Run drops it, as its generation never comes back.
        if (Interrupted(job.Generation)) {
            break;
        }
        const TRowText text{job.Bytes.data() + row.Offset, row.Size, row.Wide};
        answer.Stored.push_back(row.Stored);
        if (job.Kind == TPatternJob::TKind::Ranges) {
            TPatternAnswer::TRanges &ranges = answer.Ranges.emplace_back();
            matcher.TextMatches(text, ranges.Text);
            matcher.DetailsMatches(row.Details, ranges.Details);
        } else {
            answer.Matches.push_back(matcher.Matches(text, row.Details) ? 1 : 0);
        }
    }
    return answer;
}
