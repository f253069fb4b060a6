#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

class QStatusBar;

// The status bar's standing messages, one at a time, the most pressing
// shown: the flow control's notice, then a connection cut off for an
// over-long line (for ten seconds), then the held view's count. A passing
// message, such as a copy that did not fit, shows over them; when it goes,
// the most pressing one comes back. Main thread only.
class TStatusNotices : public QObject {
    Q_OBJECT

public:
    // flowNotice gives the flow control's notice, empty while there is none.
    TStatusNotices(QStatusBar &statusBar, std::function<QString()> flowNotice);

    // A client was cut off: its line was longer than the protocol allows.
    void LineTooLong(std::uint32_t connection, const QString &address);
    // The view is held with newRows rows above it, or no longer held.
    void ViewHeld(std::optional<std::size_t> newRows);
    // The status bar has no message: puts up the most pressing standing
    // one; false if there is none.
    bool ShowStanding();

    // How long the notice of a connection cut off stays.
    void SetLineTooLongShown(std::chrono::milliseconds shown) { lineTooLongShown_.setInterval(shown); }

    // "Connection #3 from 127.0.0.1:53422 was closed: a line was over 16384
    // bytes."
    static QString LineTooLongText(std::uint32_t connection, const QString &address);
    // "View held: 1,234 new rows above. Scroll Lock follows again."
    static QString ViewHeldText(std::size_t newRows);

private:
    // What should stand now, empty for nothing.
    QString Standing() const;
    // Puts up what should stand, unless a message of others is shown.
    void Refresh();
    void Show(const QString &text);

    QStatusBar &statusBar_;
    std::function<QString()> flowNotice_;
    QString lineTooLong_;
    QTimer lineTooLongShown_;
    QString viewHeld_;
    // The message put up last from here.
    QString shown_;
};
