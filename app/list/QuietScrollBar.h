#pragma once

#include <QRect>
#include <QScrollBar>

#include <optional>

// A scroll bar that is repainted only when it would look different. A list
// that grows by a few rows a frame changes its bar's range every frame,
// though the thumb does not move by a pixel once the list holds a few
// thousand rows; and each repaint of a tall bar is a tall fill, which Qt's
// raster engine splits across its thread pool and waits for.
class TQuietScrollBar : public QScrollBar {
    Q_OBJECT

public:
    explicit TQuietScrollBar(Qt::Orientation orientation, QWidget *parent = nullptr);

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent *event) override;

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
};
