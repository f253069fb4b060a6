/*
 * Turns a set of actions into fault settings on a TCP server and into orders to close or reset its
 * connections. Plain switches write their state straight through, while the delay and the two line
 * limits first ask for a number, and cancelling that dialog counts as off. The settings live in
 * the server's Faults object; the check marks mirror it, and ShowReceiverFaults brings them back
 * in line with it. Each change of a setting made here ends in Update, which emits a summary read
 * afresh from that object.
 */
#include <vintrel_connections/FaultControls.h>

#include <vintrel_receiver/TCPServer.h>

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QInputDialog>
#include <QMenu>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStringList>

#include <chrono>
#include <memory>

namespace {

// Upper limit in milliseconds for both the delay and the jitter: ten minutes.
constexpr int kMostDelayMs = 600000;

// Returns the action it was given, so that the initializer list can create and prepare one in a
// single expression.
QAction *Checkable(QAction *action)
{
    action->setCheckable(true);
    return action;
}

}  // namespace

// The actions are children of this object, but the menu has no parent and belongs to the
// unique_ptr. The selected callback returns a connection's number, or 0 for none, and is asked
// anew at each use.
TFaultControls::TFaultControls(TIdTCPServer &server, std::function<std::uint32_t()> selected, QWidget *parent)
    : QObject(parent),
      DelayReplies(Checkable(new QAction(tr("Delay Replies…"), this))),
      HoldReplies(Checkable(new QAction(tr("Hold Replies"), this))),
      StopReading(Checkable(new QAction(tr("Stop Reading"), this))),
      RepliesByteByByte(Checkable(new QAction(tr("Replies Byte by Byte"), this))),
      RefuseNewClients(Checkable(new QAction(tr("Refuse New Clients"), this))),
      CloseAfterLines(Checkable(new QAction(tr("Close each connection after N lines…"), this))),
      ResetAfterLines(Checkable(new QAction(tr("Reset each connection after N lines…"), this))),
      CloseConnection(new QAction(tr("Close Connection"), this)),
      ResetConnection(new QAction(tr("Reset Connection"), this)),
      CloseAll(new QAction(tr("Close All"), this)),
      ResetAll(new QAction(tr("Reset All"), this)),
      server_(server),
      selected_(std::move(selected)),
      parent_(parent),
      menu_(std::make_unique<QMenu>(tr("Faults")))
{
    // The switches below keep this reference, so the server must outlive them.
    TIdFaults &faults = server_.Faults;
    // Listens to triggered, not toggled: SetReplyDelay calls setChecked, and with toggled that
    // would open the dialog a second time.
    connect(DelayReplies, &QAction::triggered, this, [this](bool on) {
        if (on) {
            AskForDelay();
        } else {
            SetReplyDelay(0);
        }
    });
    // Here toggled is right: a setChecked from code reaches the server just as a click does.
    const auto toggles = [this](QAction *action, auto set) {
        connect(action, &QAction::toggled, this, [this, set](bool on) {
            set(on);
            // Comes after set, because the summary is read back from the server.
            Update();
        });
    };
    toggles(HoldReplies, [&faults](bool on) { faults.SetHoldReplies(on); });
    toggles(StopReading, [&faults](bool on) { faults.SetStopReading(on); });
    toggles(RepliesByteByByte, [&faults](bool on) { faults.SetFragmentReplies(on); });
    toggles(RefuseNewClients, [&faults](bool on) { faults.SetRefuseClients(on); });
    connect(CloseAfterLines, &QAction::triggered, this, [this](bool on) {
        if (on) {
            AskForLines(false);
        } else {
            SetCloseAfterLines(0);
        }
    });
    connect(ResetAfterLines, &QAction::triggered, this, [this](bool on) {
        if (on) {
            AskForLines(true);
        } else {
            SetResetAfterLines(0);
        }
    });
    // The selection is read when the action fires, not when it is connected. Both handlers hold a
    // copy of this lambda, which itself ends with the constructor.
    const auto endSelected = [this](TIdEnding how) {
        if (const std::uint32_t connection = selected_()) {
            server_.EndConnection(connection, how);
        }
    };
    connect(CloseConnection, &QAction::triggered, this, [endSelected] { endSelected(TIdEnding::Close); });
    connect(ResetConnection, &QAction::triggered, this, [endSelected] { endSelected(TIdEnding::Reset); });
    connect(CloseAll, &QAction::triggered, this, [this] { server_.EndAllConnections(TIdEnding::Close); });
    connect(ResetAll, &QAction::triggered, this, [this] { server_.EndAllConnections(TIdEnding::Reset); });

    menu_->addActions({DelayReplies, HoldReplies, StopReading, RepliesByteByByte, RefuseNewClients});
    menu_->addSeparator();
    menu_->addActions({CloseConnection, ResetConnection, CloseAll, ResetAll});
    menu_->addSeparator();
    menu_->addActions({CloseAfterLines, ResetAfterLines});
    // Brings the two actions up to date as the menu opens, since a change of selection is not
    // reported to this object.
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] {
        const bool any = selected_() != 0;
        CloseConnection->setEnabled(any);
        ResetConnection->setEnabled(any);
    });
}

// Destroying the unique_ptr needs the complete QMenu type, which this file includes.
TFaultControls::~TFaultControls() = default;

// Blocks in exec until the user answers. The spin boxes are children of the dialog on the stack
// and go with it, so their values are read before it returns.
void TFaultControls::AskForDelay()
{
    QDialog dialog(parent_);
    dialog.setWindowTitle(tr("Delay Replies"));
    auto *delay = new QSpinBox(&dialog);
    auto *jitter = new QSpinBox(&dialog);
    for (QSpinBox *box : {delay, jitter}) {
        box->setRange(0, kMostDelayMs);
        box->setSuffix(tr(" ms"));
    }
    delay->setValue(500);
    delay->setAccessibleName(tr("Delay"));
    jitter->setAccessibleName(tr("Jitter"));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto *form = new QFormLayout(&dialog);
    form->addRow(tr("Delay:"), delay);
    form->addRow(tr("Jitter (±):"), jitter);
    form->addRow(buttons);
    if (dialog.exec() == QDialog::Accepted) {
        SetReplyDelay(delay->value(), jitter->value());
    } else {
        // The click has checked the action already, so cancelling has to switch it off again.
        SetReplyDelay(0);
    }
}

// The smallest number accepted is 1, which leaves 0 free to mean no limit.
void TFaultControls::AskForLines(bool reset)
{
    bool ok = false;
    const int lines = QInputDialog::getInt(parent_,
                                           reset ? tr("Reset Each Connection") : tr("Close Each Connection"),
                                           tr("After this many lines:"),
                                           100,
                                           1,
                                           1000000000,
                                           1,
                                           &ok);
    // The flag decides, not the number: on Cancel getInt returns its initial value, here 100.
    const std::uint64_t chosen = ok ? static_cast<std::uint64_t>(lines) : 0;
    reset ? SetResetAfterLines(chosen) : SetCloseAfterLines(chosen);
}

// A delay of 0 means off and drops the jitter too: (500, 200) is passed on as it is, (0, 200) as
// (0, 0). Accepting the dialog with a delay of 0 therefore also clears the check mark.
void TFaultControls::SetReplyDelay(int delayMs, int jitterMs)
{
    server_.Faults.SetReplyDelay(std::chrono::milliseconds(delayMs),
                                 std::chrono::milliseconds(delayMs > 0 ? jitterMs : 0));
    DelayReplies->setChecked(delayMs > 0);
    Update();
}

void TFaultControls::SetCloseAfterLines(std::uint64_t lines)
{
    server_.Faults.SetCloseAfterLines(lines);
    CloseAfterLines->setChecked(lines > 0);
    Update();
}

// Leaves the limit for closing alone, so both limits can be set at once.
void TFaultControls::SetResetAfterLines(std::uint64_t lines)
{
    server_.Faults.SetResetAfterLines(lines);
    ResetAfterLines->setChecked(lines > 0);
    Update();
}

void TFaultControls::ShowReceiverFaults()
{
    const TIdFaults &faults = server_.Faults;
    const auto show = [](QAction *action, bool on) {
        // Without the blocker, toggled would write each value back to the server and emit Changed
        // once for every switch that moved; the single Update below replaces that.
        const QSignalBlocker quiet(action);
        action->setChecked(on);
    };
    show(DelayReplies, faults.ReplyDelay().count() > 0);
    show(HoldReplies, faults.HoldReplies());
    show(StopReading, faults.StopReading());
    show(RepliesByteByByte, faults.FragmentReplies());
    show(RefuseNewClients, faults.RefuseClients());
    show(CloseAfterLines, faults.CloseAfterLines() > 0);
    show(ResetAfterLines, faults.ResetAfterLines() > 0);
    Update();
}

// Lists the active faults in a fixed order, or returns an empty string with none. A delay of 500
// with jitter 50 and held replies gives "Faults: replies delayed by 500 ms ± 50 ms · replies
// held".
QString TFaultControls::Summary() const
{
    const TIdFaults &faults = server_.Faults;
    QStringList on;
    if (faults.ReplyDelay().count() > 0) {
        on << (faults.ReplyJitter().count() > 0 ? tr("replies delayed by %1 ms ± %2 ms")
                                                      .arg(faults.ReplyDelay().count())
                                                      .arg(faults.ReplyJitter().count())
                                                : tr("replies delayed by %1 ms").arg(faults.ReplyDelay().count()));
    }
    if (faults.HoldReplies()) {
        on << tr("replies held");
    }
    if (faults.StopReading()) {
        on << tr("reading stopped");
    }
    if (faults.FragmentReplies()) {
        on << tr("replies byte by byte");
    }
    if (faults.RefuseClients()) {
        on << tr("new clients refused");
    }
    if (faults.CloseAfterLines() > 0) {
        on << tr("each connection closed after %1 lines").arg(faults.CloseAfterLines());
    }
    if (faults.ResetAfterLines() > 0) {
        on << tr("each connection reset after %1 lines").arg(faults.ResetAfterLines());
    }
    return on.isEmpty() ? QString() : tr("Faults: %1").arg(on.join(QStringLiteral(" · ")));
}

// Emits even when the text is the same as last time.
void TFaultControls::Update()
{
    emit Changed(Summary());
}
