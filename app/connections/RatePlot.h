#pragma once

#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <vector>

// Lines a second over the last five minutes, one sample a second, the newest
// at the right: every connection together, and the one selected beside it.
// Drawn with QPainter when a sample is added, so at most once a second.
// Main thread only.
class TRatePlot : public QWidget {
    Q_OBJECT

public:
    static constexpr std::size_t kSeconds = 300;

    explicit TRatePlot(QWidget *parent = nullptr);

    // The lines of the last second: all of them, and the selected
    // connection's (0 without one).
    void AddSample(std::uint64_t all, std::uint64_t selected);
    // Another connection is selected, or none: its line starts again.
    void SelectionChanged(std::uint32_t connection);
    // The samples, oldest first.
    const std::vector<std::uint64_t> &All() const { return all_; }
    const std::vector<std::uint64_t> &Selected() const { return selected_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::vector<std::uint64_t> all_;
    std::vector<std::uint64_t> selected_;
    std::uint32_t connection_ = 0;
};
