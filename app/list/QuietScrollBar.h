#pragma once

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QRect>
#include <QScrollBar>

#include <optional>

// A scroll bar that is repainted only when it would look different. A list
// that grows by a few rows a frame changes its bar's range every frame,
// though the thumb does not move by a pixel once the list holds a few
// thousand rows; and each repaint of a tall bar is a tall fill, which Qt's
// raster engine splits across its thread pool and waits for. While the list
// is shorter, the thumb does shrink with every frame: a change of range
// alone is then drawn at most once in kRangeRepaintInterval, the last one
// always, and so is the value a held view takes as rows come in above it.
// Any other change of value (scrolling) is drawn at once.
class TQuietScrollBar : public QScrollBar {
    Q_OBJECT

public:
    explicit TQuietScrollBar(Qt::Orientation orientation, QWidget *parent = nullptr);

    static constexpr int kRangeRepaintInterval = 200;  // milliseconds

    // The value a held view takes as rows come in above it, drawn as a
    // change of range is.
    void SetValueAsRowsArrive(int value);

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    // What a change of range, steps or value can change on screen.
    struct TLook {
        QRect thumb;
        bool atMinimum = false;
        bool atMaximum = false;
        bool operator==(const TLook &) const = default;
    };
    TLook Look() const;

    std::optional<TLook> painted_;
    QElapsedTimer sincePaint_;
    // A change of range waits for it, to be drawn kRangeRepaintInterval
    // after the last paint.
    QBasicTimer lateRange_;
    bool rowsArriving_ = false;
};
