#include "NoRepeatButton.h"

#include <QKeyEvent>

void TNoRepeatButton::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Enter:
    case Qt::Key_Return:
    case Qt::Key_Space:
        if (event->isAutoRepeat()) {
            // Taken, so that no other widget acts on the repeat either.
            event->accept();
            return;
        }
        break;
    default:
        break;
    }
    QPushButton::keyPressEvent(event);
}
