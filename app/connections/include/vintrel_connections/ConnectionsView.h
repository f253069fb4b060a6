#pragma once

#include <QBasicTimer>
#include <QWidget>

#include <cstddef>
#include <cstdint>

class QAction;
class QLabel;
class QSpinBox;
class QSortFilterProxyModel;
class QTableView;
class TConnectionLog;
class TConnectionTable;
class TFaultControls;
class TRatePlot;

// The connections panel beside the list: a table of every connection since
// the start or the last clear, read from the log at most five times a
// second while it is shown, and nothing while it is hidden; under it the
// lines a second of the last five minutes. Main thread only.
class TConnectionsView : public QWidget {
    Q_OBJECT

public:
    // How often the table and the plot are read again while shown.
    static constexpr int kRefreshMs = 200;

    explicit TConnectionsView(TConnectionLog &log, QWidget *parent = nullptr);
    ~TConnectionsView() override;

    // "Connections", checkable, Ctrl+K: shows and hides the panel.
    QAction *ToggleAction() const { return toggle_; }
    // "Only This Connection", checkable: only the selected connection's
    // rows are shown while it is checked.
    QAction *OnlyThisAction() const { return onlyThis_; }
    // The connection whose rows alone are shown, or 0.
    std::uint32_t OnlyConnection() const { return onlyConnection_; }
    // Stops showing only one connection's rows.
    void ShowAllRows();

    QTableView *Table() const { return table_; }
    // "Mark gaps over N ms", off at 0.
    QSpinBox *GapsOver() const { return gapsOver_; }
    // Lines a second under the table.
    const TRatePlot &Plot() const { return *plot_; }
    // The connection selected, or 0.
    std::uint32_t SelectedConnection() const;
    // Selects a connection's row, if it is listed.
    void SelectConnection(std::uint32_t connection);
    // Reads the log again now, not at the next refresh.
    void Refresh();
    // The faults' controls, as the panel's own above the table, and the
    // endings of the selected connection in its context menu. Once.
    void AddFaultControls(TFaultControls &faults);

signals:
    // Only connection's rows are to be shown, or every row for 0.
    void OnlyConnectionChanged(std::uint32_t connection);
    // The user asked to see a stored row: a connection's longest gap ends
    // there.
    void GoToRow(std::size_t stored);
    // "Mark gaps over N ms": rows with a longer gap are to be marked, or
    // none for 0.
    void MarkGapsOver(std::uint32_t ms);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void SetOnlyConnection(std::uint32_t connection);
    void UpdateForgotten();
    // Once a second while shown: the rates and the plot.
    void Sample();

    TConnectionLog &log_;
    TConnectionTable *model_;
    QSortFilterProxyModel *sorted_;
    QTableView *table_;
    QLabel *forgotten_;
    TRatePlot *plot_;
    QSpinBox *gapsOver_;
    std::uint64_t linesAtSample_ = 0;
    QAction *toggle_;
    QAction *onlyThis_;
    std::uint32_t onlyConnection_ = 0;
    TFaultControls *faults_ = nullptr;
    QBasicTimer refresh_;
    // Refreshes since the rates were last sampled: once a second.
    int sinceSample_ = 0;
};
