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
};
