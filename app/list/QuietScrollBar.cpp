#include "QuietScrollBar.h"

#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimerEvent>

TQuietScrollBar::TQuietScrollBar(Qt::Orientation orientation, QWidget *parent) : QScrollBar(orientation, parent)
{
}

void TQuietScrollBar::sliderChange(SliderChange change)
{
    // The range, steps and value are always taken: only the repaint that
    // would draw the same pixels again is left out. Whether the bar shows at
    // all follows the range's signal, which still goes out.
    if (painted_ && Look() == *painted_) {
        return;
    }
    if ((change == SliderRangeChange || rowsArriving_) && painted_ && sincePaint_.elapsed() < kRangeRepaintInterval) {
        if (!lateRange_.isActive()) {
            lateRange_.start(static_cast<int>(kRangeRepaintInterval - sincePaint_.elapsed()), this);
        }
        return;
    }
    QScrollBar::sliderChange(change);
}

void TQuietScrollBar::SetValueAsRowsArrive(int value)
{
    rowsArriving_ = true;
    setValue(value);
    rowsArriving_ = false;
}

void TQuietScrollBar::paintEvent(QPaintEvent *event)
{
    painted_ = Look();
    sincePaint_.start();
    lateRange_.stop();
    QScrollBar::paintEvent(event);
}

void TQuietScrollBar::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != lateRange_.timerId()) {
        QScrollBar::timerEvent(event);
        return;
    }
    lateRange_.stop();
    // Started only once the bar has been painted.
    if (Look() != *painted_) {
        QScrollBar::sliderChange(SliderRangeChange);
    }
}

TQuietScrollBar::TLook TQuietScrollBar::Look() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
            option.sliderValue <= option.minimum,
            option.sliderValue >= option.maximum};
}
