#pragma once

#include <QLabel>
#include <QStatusBar>
#include <QString>

class QFontMetrics;

// A status bar's text never sets the window's width: what does not fit in
// the room the window leaves it is cut, and the whole shows as a tooltip.

// text as it fits in width pixels: whole if it fits; otherwise with path
// (a part of text, such as a file's path) elided in its middle, if that is
// enough; otherwise the whole elided in its middle, so that its start and
// its end (a notice's reason) stay in sight.
QString FittedText(const QString &text, const QString &path, const QFontMetrics &metrics, int width);

// A label that asks for no more width than a few characters and draws its
// text fitted to the width it has.
class TFittedLabel : public QLabel {
    Q_OBJECT

public:
    explicit TFittedLabel(QWidget *parent = nullptr);

    // path: the part of text to elide first, empty for none.
    void SetText(const QString &text, const QString &path = {});
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QString Fitted() const;
    void UpdateToolTip();

    QString path_;
};

// A status bar whose message, when it does not fit, is fitted as a label's
// text is, its subject before a ": " cut first, and shows whole as a
// tooltip.
class TFittedStatusBar : public QStatusBar {
    Q_OBJECT

public:
    explicit TFittedStatusBar(QWidget *parent = nullptr);

    // The message as drawn now.
    QString ShownMessage() const;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // Where the message is drawn: left of the permanent widgets and the size
    // grip, as the status bar itself lays it.
    QRect MessageRect() const;
};
