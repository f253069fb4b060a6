/*
 * Keeps two labels in the status bar: a summary that exists only while the list's details show,
 * and a notice about the log. Signals from the list, the log command and the status bar drive it,
 * and a timer samples the row rate once a second while the summary exists. The labels share one
 * rule: while a log runs and the summary is there, the summary names the path and the notice is
 * hidden. Either pointer may be null, so each use tests it first.
 */
#include "StatusSummary.h"

#include <vintrel_connections/ConnectionLog.h>
#include <vintrel_list/Memo.h>
#include <vintrel_log/LogToFileCommand.h>
#include <vintrel_log/RowLog.h>
#include <vintrel_road/RowRoad.h>
#include "FittedText.h"
#include "StatusNotices.h"

#include <vintrel_receiver/TCPServer.h>

#include <QDir>
#include <QLocale>
#include <QStatusBar>
#include <QStringList>

#include <chrono>
#include <cstdint>

TStatusSummary::TStatusSummary(QStatusBar &statusBar,
                               TMemo &list,
                               const TRowRoad &road,
                               const TConnectionLog &connections,
                               const TIdTCPServer &receiver,
                               TLogToFileCommand &log,
                               TStatusNotices &notices)
    : statusBar_(statusBar),
      list_(list),
      road_(road),
      connections_(connections),
      receiver_(receiver),
      log_(log),
      notices_(notices)
{
    connect(&log_, &TLogToFileCommand::Started, this, [this](TRowLog &running) {
        // Set before the notice is shown, which passes logPath_ on to its label. It outlives the
        // log, so a later notice about the stop still has the path when LoggedPath() is already
        // empty.
        logPath_ = QDir::toNativeSeparators(running.Path());
        ShowLogNotice(tr("Logging to %1").arg(logPath_));
        Refresh();
    });
    connect(&log_, &TLogToFileCommand::Ending, this, [this](TRowLog & /*log*/) { ShowLogNotice({}); });
    connect(&log_, &TLogToFileCommand::Stopped, this, &TStatusSummary::ShowLogNotice);

    // Live while it shows: once a second, with the lines of that second.
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, &TStatusSummary::Update);
    connect(&list_, &TMemo::DetailsShownChanged, this, &TStatusSummary::DetailsShown);

    // One text at a time: a message hides the summary while it shows. A
    // message that goes leaves the most pressing standing one, if there is
    // one, in its place.
    connect(&statusBar_, &QStatusBar::messageChanged, this, [this](const QString &message) {
        // A standing message put up here is a message too, so the summary must stay hidden;
        // showing it now would put two texts side by side.
        if (message.isEmpty() && notices_.ShowStanding()) {
            return;
        }
        if (summary_ != nullptr) {
            summary_->setVisible(message.isEmpty());
        }
    });
}

void TStatusSummary::DetailsShown(bool shown)
{
    if (shown) {
        summary_ = new TFittedLabel(&statusBar_);
        statusBar_.addWidget(summary_, 1);
        // A message already up sends no new signal, so the label has to look for itself.
        summary_->setVisible(statusBar_.currentMessage().isEmpty());
        // The rate starts from the rows handed on so far, so those that came before the details
        // showed are not taken for a burst.
        rate_.Restart(std::chrono::steady_clock::now().time_since_epoch(), road_.RowsHandedOn());
        timer_.start();
        summary_->SetText(Text(), LoggedPath());
    } else {
        // Stopped along with the label, so no samples are taken for a summary nobody sees.
        timer_.stop();
        delete summary_;
        summary_ = nullptr;
    }
    // The summary says where rows are logged.
    if (logNotice_ != nullptr && log_.Running() != nullptr) {
        logNotice_->setVisible(!shown);
    }
}

void TStatusSummary::Refresh()
{
    if (summary_ != nullptr) {
        summary_->SetText(Text(), LoggedPath());
    }
}

QString TStatusSummary::LoggedPath() const
{
    const TRowLog *log = log_.Running();
    return log != nullptr ? QDir::toNativeSeparators(log->Path()) : QString();
}

void TStatusSummary::Update()
{
    // Sampled before the text is built, so the summary shows the second just ended. The steady
    // clock keeps a change of the system time out of the rate.
    rate_.Sample(std::chrono::steady_clock::now().time_since_epoch(), road_.RowsHandedOn());
    Refresh();
}

void TStatusSummary::ShowLogNotice(const QString &text)
{
    if (logNotice_ == nullptr) {
        // Nothing to hide yet, so no empty label is made.
        if (text.isEmpty()) {
            return;
        }
        logNotice_ = new TFittedLabel(&statusBar_);
        statusBar_.addPermanentWidget(logNotice_);
    }
    logNotice_->SetText(text, logPath_);
    // While a log runs, the summary says where, if it shows.
    const bool said = log_.Running() != nullptr && summary_ != nullptr;
    // Once no log is running, a text shows even beside the summary.
    logNotice_->setVisible(!text.isEmpty() && !said);
}

QString TStatusSummary::Text() const
{
    QStringList families;
    // Stands in while nothing is bound; otherwise the last binding's port is shown. Families are
    // named once each, so two IPv4 addresses still read "IPv4".
    std::uint16_t port = receiver_.DefaultPort;
    for (const TIdSocketHandle &binding : receiver_.Bindings) {
        port = binding.Port;
        const QString family =
            binding.IPVersion == TIdIPVersion::Id_IPv6 ? QStringLiteral("IPv6") : QStringLiteral("IPv4");
        if (!families.contains(family)) {
            families << family;
        }
    }
    // English grouping whatever the system's locale: 1234567 reads "1,234,567". The port is left
    // ungrouped.
    const QLocale grouped(QLocale::English);
    const std::size_t open = connections_.OpenCount();
    const QString path = LoggedPath();
    const QString logged = path.isEmpty() ? QString() : QStringLiteral(" · logged to %1").arg(path);
    const auto rows = list_.Lines().Count();
    // Each arg() fills the lowest marker left. The path goes in last, so a "%1" in a file name is
    // not taken for a marker.
    return QStringLiteral("Port %1 (%2) · %3 %4 connected, %5 so far · %6 %7 · %8%9")
        .arg(port)
        .arg(families.join(QStringLiteral(", ")))
        .arg(grouped.toString(static_cast<qulonglong>(open)))
        .arg(open == 1 ? QStringLiteral("client") : QStringLiteral("clients"))
        .arg(grouped.toString(static_cast<qulonglong>(connections_.SoFar())))
        .arg(grouped.toString(rows))
        .arg(rows == 1 ? QStringLiteral("row") : QStringLiteral("rows"))
        .arg(rate_.Text())
        .arg(logged);
}
