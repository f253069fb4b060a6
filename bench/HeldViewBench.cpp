// The held view, measured from inside the window's process: a client sends
// 200 lines a second, each answered, into a 1280x1024 window whose list is
// scrolled away from the top; how far the rows in sight move while the find
// bar is open, while only matching rows are shown, and while the view is
// kept still at the top, against the plain list, which moves them down by
// one row for every row. Prints its figures; not part of the benchmark's
// run. --seconds sets each round's length (60 by default).

#include <vintrel_find/FindBar.h>
#include <vintrel_find/RowFinder.h>
#include <vintrel_handoff/MainThreadQueue.h>
#include <vintrel_list/Memo.h>
#include <vintrel_shell/Application.h>
#include <vintrel_shell/fVintrelTestMainForm.h>
#include "LoadClient.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLinesPerSecond = 200;
constexpr int kWidth = 1280;
constexpr int kHeight = 1024;
// Rows there before the stream, so that the view can be scrolled.
constexpr int kRowsBefore = 20'000;
// Where the view is scrolled to, in rows from the top.
constexpr int kScrolledTo = 5000;

enum class THold { None, FindBar, OnlyMatching, KeptStillAtTop };

struct TRound {
    const char *name;
    THold hold;
};

struct TResult {
    // The furthest the row at the top of the view moved, in rows, and how
    // many display frames that brought rows showed it anywhere but where it
    // was.
    int furthest = 0;
    std::uint64_t framesMoved = 0;
    std::uint64_t frames = 0;
    std::uint64_t linesSent = 0;
    bool matchNumberKept = true;
};

// Every tenth line has "needle" in it.
std::string Line(std::uint64_t index)
{
    return "line " + std::to_string(index) + (index % 10 == 0 ? " needle" : " hay") + "\n";
}

void RunFor(Clock::duration duration, const std::function<void()> &tick)
{
    QEventLoop loop;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    const Clock::time_point until = Clock::now() + duration;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        tick();
        if (Clock::now() >= until) {
            loop.quit();
        }
    });
    ticker.start(std::chrono::milliseconds(1));
    loop.exec();
}

TResult Measure(const TRound &round, std::chrono::seconds seconds, std::vector<std::string> &errors)
{
    TMainThreadQueue &queue = *TMainThreadQueue::Instance();
    auto window = std::make_unique<TVintrelTestMainForm>(queue, 0);
    window->resize(kWidth, kHeight);
    window->show();
    TMemo &list = *window->ReceivedDataList;
    TFindBar &bar = *window->FindBar;
    for (int i = 0; i < kRowsBefore; ++i) {
        list.Lines().Insert(0, Line(static_cast<std::uint64_t>(i)));
    }
    QCoreApplication::processEvents();
    list.SetSelection({kScrolledTo, 0}, {kScrolledTo, 0});
    list.verticalScrollBar()->setValue(kScrolledTo);
    if (round.hold == THold::FindBar || round.hold == THold::OnlyMatching) {
        bar.Open();
        bar.Field()->setText(QStringLiteral("needle"));
        RunFor(std::chrono::milliseconds(300), [] {});
        bar.OnlyMatching()->setChecked(round.hold == THold::OnlyMatching);
    } else if (round.hold == THold::KeptStillAtTop) {
        list.verticalScrollBar()->setValue(0);
        list.KeepViewStillAction()->setChecked(true);
    }
    RunFor(std::chrono::milliseconds(100), [] {});
    const std::size_t top = list.ShownRows().StoredOf(list.FirstVisibleRow());
    const std::optional<std::size_t> number = bar.Finder().CurrentNumber();

    bench::Connection client = bench::Connection::Open(window->SplitsReceiver->Bindings.at(0).Port);
    client.Expect(bench::kGreeting, "greeting");
    std::atomic<bool> sending{true};
    std::atomic<std::uint64_t> sent{0};
    std::string error;
    const Clock::time_point start = Clock::now();
    std::thread sender([&] {
        try {
            // On a fixed schedule, each line waiting for its reply, as a
            // plug-in's does.
            Clock::time_point next = start;
            for (std::uint64_t i = kRowsBefore; sending; ++i) {
                std::this_thread::sleep_until(next);
                client.SendAll(Line(i));
                client.Expect(bench::kOk, "reply");
                ++sent;
                next += std::chrono::microseconds(1'000'000 / kLinesPerSecond);
            }
        } catch (const std::exception &e) {
            error = e.what();
        }
    });
    TResult result;
    // Looked at after every display frame that brought rows: a held view
    // is not even drawn again.
    int shown = list.ShownRows().Count();
    RunFor(seconds, [&] {
        if (list.RowsPending() || list.ShownRows().Count() == shown) {
            return;
        }
        shown = list.ShownRows().Count();
        ++result.frames;
        const int moved = static_cast<int>(list.ShownRows().RowAtOrBelow(top)) - list.FirstVisibleRow();
        if (moved != 0) {
            ++result.framesMoved;
        }
        result.furthest = std::max(result.furthest, std::abs(moved));
        if (bar.Finder().CurrentNumber() != number) {
            result.matchNumberKept = false;
        }
    });
    sending = false;
    sender.join();
    result.linesSent = sent;
    client.Close();
    if (!error.empty()) {
        errors.push_back(std::string(round.name) + ": " + error);
    }
    bar.Close();
    window.reset();
    return result;
}

}  // namespace

int main(int argc, char **argv)
{
    std::chrono::seconds seconds{60};
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--seconds") {
            seconds = std::chrono::seconds(std::strtol(argv[i + 1], nullptr, 10));
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    TMainThreadQueue queue(&TApplication::HandleException);
    std::vector<std::string> errors;
    const TRound rounds[] = {
        {"plain list, scrolled (the baseline)", THold::None},
        {"find bar open, scrolled", THold::FindBar},
        {"only matching rows, scrolled", THold::OnlyMatching},
        {"kept still at the top", THold::KeptStillAtTop},
    };
    std::printf("rows in sight that move, %lld s of %d lines/s into a %dx%d window (target 0 while held)\n",
                static_cast<long long>(seconds.count()),
                kLinesPerSecond,
                kWidth,
                kHeight);
    for (const TRound &round : rounds) {
        const TResult result = Measure(round, seconds, errors);
        std::printf("  %-38s %6d rows at most, in %llu of %llu frames; %llu lines sent%s\n",
                    round.name,
                    result.furthest,
                    static_cast<unsigned long long>(result.framesMoved),
                    static_cast<unsigned long long>(result.frames),
                    static_cast<unsigned long long>(result.linesSent),
                    round.hold == THold::FindBar || round.hold == THold::OnlyMatching
                        ? (result.matchNumberKept ? "; the match's number kept" : "; the match's number CHANGED")
                        : "");
        std::fflush(stdout);
    }
    for (const std::string &error : errors) {
        std::fprintf(stderr, "held_view_bench: %s\n", error.c_str());
    }
    return errors.empty() ? 0 : 1;
}
