// Reports made with the owner's lock released: the handler runs unlocked,
// news that comes during a report is told by the reporting thread, a setter
// waits for the report under way, and a report that throws leaves the lock
// held and nothing under way.

#include <vintrel_threads/UnlockedReports.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// A state with a lock, told to a handler as it changes, as the classes that
// use the reports keep one.
struct TToldState {
    std::mutex lock;
    int state = 0;
    int told = 0;
    TUnlockedReports reports;
    std::vector<int> heard;

    // Under lock, held by guard.
    void Tell(std::unique_lock<std::mutex> &guard, const std::function<void(int)> &handler)
    {
        reports.Tell(
            guard,
            [this]() -> std::optional<int> {
                if (told == state) {
                    return std::nullopt;
                }
                told = state;
                return state;
            },
            handler);
    }
};

TEST(UnlockedReports, TheHandlerRunsWithTheLockReleasedAndReturnsWithItHeld)
{
    TToldState s;
    std::unique_lock guard(s.lock);
    s.state = 1;
    bool couldLock = false;
    s.Tell(guard, [&](int news) {
        s.heard.push_back(news);
        couldLock = s.lock.try_lock();
        if (couldLock) {
            s.lock.unlock();
        }
    });
    EXPECT_TRUE(guard.owns_lock());
    EXPECT_TRUE(couldLock);
    EXPECT_EQ(s.heard, std::vector<int>{1});
    EXPECT_FALSE(s.reports.Telling());
}

TEST(UnlockedReports, NewsFromAnotherThreadDuringAReportIsToldByTheReportingThread)
{
    TToldState s;
    std::promise<void> inReport;
    std::promise<void> otherDone;
    std::thread reporter;
    {
        std::unique_lock guard(s.lock);
        s.state = 1;
        reporter = std::thread([&] {
            std::unique_lock mine(s.lock);
            s.Tell(mine, [&](int news) {
                s.heard.push_back(news);
                if (news == 1) {
                    inReport.set_value();
                    otherDone.get_future().wait();
                }
            });
        });
    }
    inReport.get_future().wait();
    {
        // Finds the report under way: leaves its news to that thread and
        // returns at once, without calling the handler itself.
        std::unique_lock guard(s.lock);
        s.state = 2;
        bool calledHere = false;
        s.Tell(guard, [&](int /*news*/) { calledHere = true; });
        EXPECT_FALSE(calledHere);
    }
    otherDone.set_value();
    reporter.join();
    EXPECT_EQ(s.heard, (std::vector<int>{1, 2}));
}

TEST(UnlockedReports, ASetterWaitsUntilTheReportUnderWayHasRun)
{
    TToldState s;
    std::promise<void> inReport;
    std::atomic<bool> reportEnded{false};
    std::thread reporter([&] {
        std::unique_lock guard(s.lock);
        s.reports.TellOnce(guard, [&] {
            inReport.set_value();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            reportEnded = true;
        });
    });
    inReport.get_future().wait();
    {
        std::unique_lock guard(s.lock);
        s.reports.WaitUntilTold(guard);
        EXPECT_TRUE(reportEnded);
    }
    reporter.join();
}

TEST(UnlockedReports, AReportThatThrowsLeavesTheLockHeldAndNothingUnderWay)
{
    TToldState s;
    std::unique_lock guard(s.lock);
    EXPECT_THROW(s.reports.TellOnce(guard, [] { throw std::runtime_error("handler failed"); }), std::runtime_error);
    EXPECT_TRUE(guard.owns_lock());
    EXPECT_FALSE(s.reports.Telling());
    int calls = 0;
    s.reports.TellOnce(guard, [&calls] { ++calls; });
    EXPECT_EQ(calls, 1);
}

}  // namespace
