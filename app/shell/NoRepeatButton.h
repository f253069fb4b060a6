#pragma once

#include <QPushButton>

// A push button that a held key clicks once at most: the repeats the window
// system sends while Enter or Space stays down are not clicks.
class TNoRepeatButton : public QPushButton {
    Q_OBJECT

public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

private:
    bool IsRepeat(const QKeyEvent &event) const;

    // The last release of a key, to tell a repeat that arrives as a release
    // and a fresh press from a real one.
    int releasedKey_ = 0;
    quint64 releasedAt_ = 0;
};
