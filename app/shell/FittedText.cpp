#include "FittedText.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QToolTip>

#include <algorithm>

namespace {

// What a fitted label asks for at least: enough for a glimpse of its text.
constexpr int kMinimumCharacters = 4;

}  // namespace

QString FittedText(const QString &text, const QString &path, const QFontMetrics &metrics, int width)
{
    if (metrics.horizontalAdvance(text) <= width) {
        return text;
    }
    const qsizetype at = path.isEmpty() ? -1 : text.indexOf(path);
    if (at >= 0) {
        const QString before = text.left(at);
        const QString after = text.mid(at + path.size());
        const int room = width - metrics.horizontalAdvance(before) - metrics.horizontalAdvance(after);
        const QString elided = metrics.elidedText(path, Qt::ElideMiddle, room);
        // An elided path keeps at least its ellipsis and a character beside it.
        if (room > 0 && elided.size() > 1) {
            return before + elided + after;
        }
    }
    return metrics.elidedText(text, Qt::ElideMiddle, width);
}

TFittedLabel::TFittedLabel(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
}

void TFittedLabel::SetText(const QString &text, const QString &path)
{
    path_ = path;
    setText(text);
    UpdateToolTip();
}

QSize TFittedLabel::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    return {fontMetrics().averageCharWidth() * kMinimumCharacters + margins.left() + margins.right(),
            QLabel::minimumSizeHint().height()};
}

QString TFittedLabel::Fitted() const
{
    return FittedText(text(), path_, fontMetrics(), contentsRect().width());
}

void TFittedLabel::paintEvent(QPaintEvent *event)
{
    const QString fitted = Fitted();
    if (fitted == text()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    style()->drawItemText(&painter,
                          contentsRect(),
                          static_cast<int>(QStyle::visualAlignment(layoutDirection(), alignment())),
                          palette(),
                          isEnabled(),
                          fitted,
                          foregroundRole());
}

void TFittedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    UpdateToolTip();
}

void TFittedLabel::UpdateToolTip()
{
    setToolTip(Fitted() == text() ? QString() : text());
}

TFittedStatusBar::TFittedStatusBar(QWidget *parent) : QStatusBar(parent)
{
}

QRect TFittedStatusBar::MessageRect() const
{
    // As the status bar lays its message: from a small margin to the first
    // widget that stays beside a message (a permanent one, or the grip).
    constexpr int kLeft = 6;
    constexpr int kGap = 2;
    int right = width() - 12;
    for (const QWidget *child : findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (child->isVisible() && child->x() > kLeft) {
            right = std::min(right, child->x() - kGap);
        }
    }
    return {kLeft, 0, std::max(0, right - kLeft), height()};
}

QString TFittedStatusBar::ShownMessage() const
{
    // A notice's reason comes after its subject, "Connection #3 from
    // 127.0.0.1:53422 was closed: a line was over 16384 bytes.": the subject
    // is cut first, so that the reason stays in sight.
    const QString message = currentMessage();
    const qsizetype reason = message.indexOf(QLatin1String(": "));
    return FittedText(message, reason > 0 ? message.left(reason) : QString(), fontMetrics(), MessageRect().width());
}

bool TFittedStatusBar::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        const QString message = currentMessage();
        if (!message.isEmpty() && ShownMessage() != message) {
            QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), message, this);
            return true;
        }
    }
    return QStatusBar::event(event);
}

void TFittedStatusBar::paintEvent(QPaintEvent *event)
{
    QStatusBar::paintEvent(event);
    const QString message = currentMessage();
    const QString shown = ShownMessage();
    if (shown == message) {
        return;
    }
    // Drawn over the message the status bar cut at its edge.
    const QRect rect = MessageRect();
    QPainter painter(this);
    painter.setClipRect(rect);
    painter.fillRect(rect, palette().brush(backgroundRole()));
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_PanelStatusBar, &option, &painter, this);
    painter.setPen(palette().windowText().color());
    painter.drawText(rect, Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}
