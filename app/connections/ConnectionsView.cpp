/*
 * Shows a connection log as a sortable table, with a plot of line rates below it and, once added,
 * a bar of fault actions above. While the panel is visible a timer refreshes the table, and at
 * about one tick a second it also samples the log's rates for the plot. The selected row decides
 * which connection the plot follows and which one the fault actions end; connection number 0
 * stands for none throughout. The menu, Enter and Escape all lead to SetOnlyConnection, which
 * announces the choice by signal and filters nothing itself.
 */
#include <vintrel_connections/ConnectionsView.h>

#include <vintrel_connections/ConnectionLog.h>
#include <vintrel_connections/FaultControls.h>
#include "ConnectionTable.h"
#include "RatePlot.h"

#include <QAction>
#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QTableView>
#include <QTimerEvent>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

// Timer ticks to one rate sample, rounded down: a period of 300 ms would give 3 ticks, so a sample
// every 900 ms.
constexpr int kRefreshesASecond = 1000 / TConnectionsView::kRefreshMs;

// Microseconds, as the table's Refresh expects, but in steps of a whole millisecond.
std::int64_t NowUs()
{
    return QDateTime::currentMSecsSinceEpoch() * 1000;
}

}  // namespace

// The widgets, models and actions made here are children of the view, so Qt deletes them with it.
// The table model keeps a reference to the log, which must therefore outlive the view.
TConnectionsView::TConnectionsView(TConnectionLog &log, QWidget *parent)
    : QWidget(parent),
      log_(log),
      model_(new TConnectionTable(log, this)),
      sorted_(new QSortFilterProxyModel(this)),
      table_(new QTableView(this)),
      forgotten_(new QLabel(this)),
      plot_(new TRatePlot(this)),
      gapsOver_(new QSpinBox(this)),
      toggle_(new QAction(tr("Connections"), this)),
      onlyThis_(new QAction(tr("Only This Connection"), this))
{
    setAccessibleName(tr("Connections"));
    sorted_->setSourceModel(model_);
    // Compared as displayed text, 10 would come before 9; this role hands the proxy numbers.
    sorted_->setSortRole(TConnectionTable::kSortRole);
    sorted_->setDynamicSortFilter(true);
    model_->SetPalette(palette());

    table_->setModel(sorted_);
    table_->setAccessibleName(tr("Connections"));
    table_->setSortingEnabled(true);
    table_->sortByColumn(TConnectionTable::Number, Qt::AscendingOrder);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    // Tab leaves the table for the panel's other controls, as in a form.
    table_->setTabKeyNavigation(false);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    // The filter sees Enter and Escape before the table can handle them itself.
    table_->installEventFilter(this);
    connect(table_, &QWidget::customContextMenuRequested, this, [this](const QPoint &point) {
        QMenu menu(this);
        menu.addAction(onlyThis_);
        // Null until AddFaultControls has been called; the menu then has just the one entry.
        if (faults_ != nullptr) {
            menu.addSeparator();
            menu.addActions({faults_->CloseConnection, faults_->ResetConnection});
            faults_->CloseConnection->setEnabled(SelectedConnection() != 0);
            faults_->ResetConnection->setEnabled(SelectedConnection() != 0);
        }
        // Stays enabled while checked, so that the restriction can be lifted even with no row
        // selected.
        onlyThis_->setEnabled(onlyThis_->isChecked() || SelectedConnection() != 0);
        // A scroll area reports this point in its viewport's coordinates, not its own, so the
        // viewport has to map it.
        menu.exec(table_->viewport()->mapToGlobal(point));
    });
    connect(table_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
        if (index.column() != TConnectionTable::LongestGap) {
            return;
        }
        const TConnectionLog::TConnection *connection =
            log_.Find(index.data(TConnectionTable::kConnectionRole).toUInt());
        // The table may still show a connection that the log has dropped since the last refresh,
        // and the gap is -1 until a second line has come.
        if (connection != nullptr && connection->LongestGapUs >= 0) {
            emit GoToRow(connection->LongestGapRow);
        }
    });

    forgotten_->hide();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(table_, 1);
    layout->addWidget(forgotten_);
    auto *marks = new QHBoxLayout;
    auto *marksLabel = new QLabel(tr("Mark gaps over"), this);
    marksLabel->setBuddy(gapsOver_);
    gapsOver_->setRange(0, 3600000);
    gapsOver_->setSingleStep(100);
    gapsOver_->setSuffix(tr(" ms"));
    // Qt shows this text in place of the minimum, so 0 reads as "off".
    gapsOver_->setSpecialValueText(tr("off"));
    gapsOver_->setAccessibleName(tr("Mark gaps over N ms"));
    connect(gapsOver_, &QSpinBox::valueChanged, this, [this](int ms) {
        emit MarkGapsOver(static_cast<std::uint32_t>(ms));
    });
    marks->addWidget(marksLabel);
    marks->addWidget(gapsOver_);
    marks->addStretch(1);
    layout->addLayout(marks);
    layout->addWidget(plot_);
    // Must come after setModel, which gives the table a new selection model; a connection made to
    // the earlier one would report nothing.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        plot_->SelectionChanged(SelectedConnection());
    });

    toggle_->setCheckable(true);
    toggle_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
    onlyThis_->setCheckable(true);
    // Uses triggered, not toggled: SetOnlyConnection sets the check mark itself, and setChecked
    // emits toggled but not triggered, so this handler is not entered again.
    connect(onlyThis_, &QAction::triggered, this, [this](bool checked) {
        SetOnlyConnection(checked ? SelectedConnection() : 0);
    });
}

TConnectionsView::~TConnectionsView() = default;

// Reads the number through the proxy's index, so the answer holds whatever the sort order.
std::uint32_t TConnectionsView::SelectedConnection() const
{
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    return rows.isEmpty() ? 0 : rows.front().data(TConnectionTable::kConnectionRole).toUInt();
}

// A connection the table has not read yet, or no longer has, leaves the selection as it was.
void TConnectionsView::SelectConnection(std::uint32_t connection)
{
    const int row = model_->RowOf(connection);
    if (row < 0) {
        return;
    }
    // RowOf counts rows in the model, while the table counts them as sorted, hence the mapping.
    table_->setCurrentIndex(sorted_->mapFromSource(model_->index(row, 0)));
    table_->selectRow(table_->currentIndex().row());
}

void TConnectionsView::ShowAllRows()
{
    SetOnlyConnection(0);
}

void TConnectionsView::SetOnlyConnection(std::uint32_t connection)
{
    // Set before the early return on purpose. Checking the action with no row selected arrives
    // here as 0 while onlyConnection_ is 0 already, and the mark must still come off.
    onlyThis_->setChecked(connection != 0);
    if (connection == onlyConnection_) {
        return;
    }
    // Stored before the signal, so that a slot calling back with the same number returns early.
    onlyConnection_ = connection;
    emit OnlyConnectionChanged(connection);
}

void TConnectionsView::Refresh()
{
    model_->Refresh(NowUs());
    UpdateForgotten();
}

// The log counts the closed connections it dropped beyond its limit; the label is hidden while
// that count is 0.
void TConnectionsView::UpdateForgotten()
{
    const std::uint64_t forgotten = log_.ClosedForgotten();
    forgotten_->setVisible(forgotten > 0);
    if (forgotten > 0) {
        forgotten_->setText(forgotten == 1 ? tr("1 more closed connection is not listed")
                                           : tr("%1 more closed connections are not listed").arg(forgotten));
    }
}

bool TConnectionsView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == table_ && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers() == Qt::NoModifier) {
            onlyThis_->trigger();
            return true;
        }
        // Escape is consumed just while a restriction is on; otherwise it goes on to the table's
        // usual handling.
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier && onlyConnection_ != 0) {
            ShowAllRows();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TConnectionsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    sinceSample_ = 0;
    // A second of its own from now on: what came while hidden is no rate.
    log_.SampleRates();
    // Starting point for the next difference: 5000 lines now and 5040 at the next sample plot as
    // 40.
    linesAtSample_ = log_.LinesSoFar();
    Refresh();
    refresh_.start(kRefreshMs, this);
}

void TConnectionsView::hideEvent(QHideEvent *event)
{
    refresh_.stop();
    QWidget::hideEvent(event);
}

void TConnectionsView::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != refresh_.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    // Sampling comes before the refresh, so that the table reads the new rates in the same tick.
    if (++sinceSample_ >= kRefreshesASecond) {
        sinceSample_ = 0;
        Sample();
    }
    Refresh();
}

void TConnectionsView::Sample()
{
    // Must run before Find below, as it sets the LinesPerSecond that the plot is given.
    log_.SampleRates();
    const std::uint64_t lines = log_.LinesSoFar();
    const std::uint32_t selected = SelectedConnection();
    const TConnectionLog::TConnection *connection = selected != 0 ? log_.Find(selected) : nullptr;
    plot_->AddSample(lines - linesAtSample_, connection != nullptr ? connection->LinesPerSecond : 0);
    linesAtSample_ = lines;
}

void TConnectionsView::changeEvent(QEvent *event)
{
    // The model keeps a copy of the palette for its number colours and would go on using the old
    // one.
    if (event->type() == QEvent::PaletteChange) {
        model_->SetPalette(palette());
    }
    QWidget::changeEvent(event);
}

// Takes the first set of controls and ignores later calls, which would add a second bar. The
// pointer is kept, so the controls must stay alive while the view can use them.
void TConnectionsView::AddFaultControls(TFaultControls &faults)
{
    if (faults_ != nullptr) {
        return;
    }
    faults_ = &faults;
    // Each a button named as its action, for a screen reader too; what does
    // not fit goes behind the bar's extension button.
    auto *bar = new QToolBar(tr("Faults"), this);
    bar->setAccessibleName(tr("Faults"));
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    bar->addActions({faults.DelayReplies,
                     faults.HoldReplies,
                     faults.StopReading,
                     faults.RepliesByteByByte,
                     faults.RefuseNewClients});
    bar->addSeparator();
    bar->addActions({faults.CloseConnection, faults.ResetConnection, faults.CloseAll, faults.ResetAll});
    bar->addSeparator();
    bar->addActions({faults.CloseAfterLines, faults.ResetAfterLines});
    // The cast holds because the constructor installed a QVBoxLayout; index 0 puts the bar above
    // the table.
    static_cast<QVBoxLayout *>(layout())->insertWidget(0, bar);
    const auto selectionMatters = [this] {
        const bool any = SelectedConnection() != 0;
        faults_->CloseConnection->setEnabled(any);
        faults_->ResetConnection->setEnabled(any);
    };
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, selectionMatters);
    // The signal reports changes alone, so the state at this moment has to be applied once by
    // hand.
    selectionMatters();
}
