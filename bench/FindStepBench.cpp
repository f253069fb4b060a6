// A find step in long rows, measured from inside a window's process: 2,000
// rows of 16,383 'a' in a 1280x1024 window, the find bar opened, "a" typed
// and Enter pressed ten times; how long the first keystroke and each Enter
// keep the main thread, a repaint of the list included. Prints its figures;
// not part of the benchmark's run.

#include <vintrel_find/FindBar.h>
#include <vintrel_find/RowFinder.h>
#include <vintrel_list/Memo.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRows = 2000;
constexpr std::size_t kRowLength = 16383;
constexpr int kSteps = 10;

// A key as the user presses and releases it.
void Press(QWidget *widget, Qt::Key key, const QString &text)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(widget, &release);
}

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    auto *memo = new TMemo(&window);
    TRowFinder finder(*memo);
    auto *bar = new TFindBar(*memo, finder, &window);
    window.addAction(bar->FindAction());
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(memo, 1);
    layout->addWidget(bar);
    window.resize(1280, 1024);
    window.show();
    while (window.windowHandle() == nullptr || !window.windowHandle()->isExposed()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    const std::string row(kRowLength, 'a');
    for (int i = 0; i < kRows; ++i) {
        memo->Lines().Insert(0, row);
    }
    QCoreApplication::processEvents();
    bar->Open();
    QCoreApplication::processEvents();

    Clock::time_point start = Clock::now();
    Press(bar->Field(), Qt::Key_A, QStringLiteral("a"));
    memo->viewport()->repaint();
    std::printf("first keystroke: %.1f ms\n", MsSince(start));
    while (finder.Scanning()) {
        QCoreApplication::processEvents();
    }
    double worst = 0;
    double total = 0;
    for (int step = 0; step < kSteps; ++step) {
        start = Clock::now();
        Press(bar->Field(), Qt::Key_Return, QStringLiteral("\r"));
        memo->viewport()->repaint();
        const double ms = MsSince(start);
        worst = std::max(worst, ms);
        total += ms;
    }
    std::printf("Enter: mean %.1f ms, worst %.1f ms over %d steps (caret at column %d)\n",
                total / kSteps,
                worst,
                kSteps,
                memo->CaretPosition().Column);
    return 0;
}
