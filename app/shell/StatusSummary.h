#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include "LineRate.h"

class QStatusBar;
class TConnectionLog;
class TIdTCPServer;
class TLogToFileCommand;
class TMemo;
class TRowRoad;
class TFittedLabel;
class TStatusNotices;

// What the status bar says beside the notices: while details show, the
// summary ("Port 50499 (IPv4, IPv6) · 3 clients connected, 7 so far ·
// 1,234,567 rows · 850 lines/s"), live once a second, the rate over the
// last ten seconds; while a log runs and
// details do not show, where rows are logged, or why the log stopped. A
// message (a flow control notice, a copy that did not fit) hides the summary
// while it shows. With details off and no log the status bar holds nothing
// but its size grip. None of them sets the window's width: a text that does
// not fit has its path elided, or is cut in its middle, and shows whole as a
// tooltip. Main thread.
class TStatusSummary : public QObject {
    Q_OBJECT

public:
    TStatusSummary(QStatusBar &statusBar,
                   TMemo &list,
                   const TRowRoad &road,
                   const TConnectionLog &connections,
                   const TIdTCPServer &receiver,
                   TLogToFileCommand &log,
                   TStatusNotices &notices);

    // The summary as it reads now.
    QString Text() const;
    // Says at once what changed (the list cleared, a log started), not a
    // second later.
    void Refresh();

private:
    void DetailsShown(bool shown);
    void Update();
    // Shows text in the status bar's place for the log, or hides it.
    void ShowLogNotice(const QString &text);
    // The running log's path as the texts name it, or empty.
    QString LoggedPath() const;

    QStatusBar &statusBar_;
    TMemo &list_;
    const TRowRoad &road_;
    const TConnectionLog &connections_;
    const TIdTCPServer &receiver_;
    TLogToFileCommand &log_;
    TStatusNotices &notices_;
    // There while details show.
    TFittedLabel *summary_ = nullptr;
    // Made once a log has started, and left alone by the flow control's
    // notices.
    TFittedLabel *logNotice_ = nullptr;
    // The path of the last log started, which its notices name.
    QString logPath_;
    QTimer timer_;
    TLineRate rate_;
};
