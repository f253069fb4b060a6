#pragma once

#include <QMenu>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QAction;
class QWidget;
class TIdTCPServer;

// The faults the receiver makes on purpose, as controls: each a checkable
// action, off at the start and never remembered, and the endings of
// connections on purpose. The connections panel shows them as its own
// controls, the list's context menu under "Faults". Main thread only.
class TFaultControls : public QObject {
    Q_OBJECT

public:
    // selected gives the connection the panel has selected, or 0. parent
    // is where the boxes that ask for a number open.
    TFaultControls(TIdTCPServer &server, std::function<std::uint32_t()> selected, QWidget *parent);
    ~TFaultControls() override;

    // "Delay Replies…": asks for the delay and the jitter, in milliseconds.
    QAction *const DelayReplies;
    QAction *const HoldReplies;
    QAction *const StopReading;
    QAction *const RepliesByteByByte;
    QAction *const RefuseNewClients;
    // "Close each connection after N lines…", "Reset each …": ask for N.
    QAction *const CloseAfterLines;
    QAction *const ResetAfterLines;
    // For the connection selected, and for every open one.
    QAction *const CloseConnection;
    QAction *const ResetConnection;
    QAction *const CloseAll;
    QAction *const ResetAll;

    // "Faults", with every control above.
    QMenu *Menu() const { return menu_.get(); }

    // Without asking: 0 switches each off.
    void SetReplyDelay(int delayMs, int jitterMs = 0);
    void SetCloseAfterLines(std::uint64_t lines);
    void SetResetAfterLines(std::uint64_t lines);

    // Shows the receiver's faults as they are, after they were switched
    // without these controls (at the start, from the command line).
    void ShowReceiverFaults();

    // One line naming every fault that is on, empty while none is:
    // "Faults: replies delayed by 500 ms · new clients refused".
    QString Summary() const;

signals:
    // A fault was switched; summary is Summary().
    void Changed(const QString &summary);

private:
    void AskForDelay();
    void AskForLines(bool reset);
    void Update();

    TIdTCPServer &server_;
    std::function<std::uint32_t()> selected_;
    QWidget *parent_;
    std::unique_ptr<QMenu> menu_;  // a submenu elsewhere, owned here
};
