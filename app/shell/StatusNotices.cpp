/*
 * Keeps the standing texts and decides which one the status bar shows. Changes pass through
 * Refresh, which asks Standing for the text and yields to a message put up elsewhere; LineTooLong
 * shows its text directly. ShowStanding is for the moment the bar falls empty. Show records its
 * text in shown_, by which Refresh knows its own message.
 */
#include "StatusNotices.h"

#include <QLocale>
#include <QStatusBar>

#include <utility>

namespace {

// Long enough to notice and read, short enough not to stand for the state
// of the connections still open.
constexpr std::chrono::seconds kLineTooLongShown{10};

}  // namespace

TStatusNotices::TStatusNotices(QStatusBar &statusBar, std::function<QString()> flowNotice)
    : statusBar_(statusBar), flowNotice_(std::move(flowNotice))
{
    lineTooLongShown_.setSingleShot(true);
    lineTooLongShown_.setInterval(kLineTooLongShown);
    // The single-shot timer is already inactive here, so Refresh falls back to the held view's
    // text or clears the bar.
    connect(&lineTooLongShown_, &QTimer::timeout, this, [this] {
        lineTooLong_.clear();
        Refresh();
    });
}

QString TStatusNotices::LineTooLongText(std::uint32_t connection, const QString &address)
{
    return tr("Connection #%1 from %2 was closed: a line was over 16384 bytes.").arg(connection).arg(address);
}

QString TStatusNotices::ViewHeldText(std::size_t newRows)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    return (newRows == 1 ? tr("View held: %1 new row above. Scroll Lock follows again.")
                         : tr("View held: %1 new rows above. Scroll Lock follows again."))
        .arg(english.toString(static_cast<qulonglong>(newRows)));
}

void TStatusNotices::LineTooLong(std::uint32_t connection, const QString &address)
{
    lineTooLong_ = LineTooLongText(connection, address);
    // Starting again restarts the full interval, so a second connection cut off replaces the text
    // and gets its whole time.
    lineTooLongShown_.start();
    // Over the held view's count and over a passing message, but not over
    // the flow control's notice: it comes when that goes, if still in time.
    if (flowNotice_().isEmpty()) {
        Show(lineTooLong_);
    }
}

void TStatusNotices::ViewHeld(std::optional<std::size_t> newRows)
{
    viewHeld_ = newRows ? ViewHeldText(*newRows) : QString();
    Refresh();
}

bool TStatusNotices::ShowStanding()
{
    const QString text = Standing();
    if (text.isEmpty()) {
        return false;
    }
    Show(text);
    return true;
}

QString TStatusNotices::Standing() const
{
    QString text = flowNotice_();
    if (text.isEmpty()) {
        // The running timer, not the text, decides whether the cut-off notice still counts.
        text = lineTooLongShown_.isActive() ? lineTooLong_ : viewHeld_;
    }
    return text;
}

void TStatusNotices::Refresh()
{
    const QString current = statusBar_.currentMessage();
    // Someone else's message stays; what should stand is worked out afresh when ShowStanding is
    // called.
    if (!current.isEmpty() && current != shown_) {
        return;
    }
    const QString text = Standing();
    if (text == current) {
        return;
    }
    if (text.isEmpty()) {
        // Forgotten before clearing, since clearMessage signals the change at once and its
        // handlers may call back in here.
        shown_.clear();
        statusBar_.clearMessage();
    } else {
        Show(text);
    }
}

void TStatusNotices::Show(const QString &text)
{
    shown_ = text;
    statusBar_.showMessage(text);
}
