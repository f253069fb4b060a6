#include "NoRepeatButton.h"

#include <QKeyEvent>

namespace {

bool Clicks(int key)
{
    return key == Qt::Key_Enter || key == Qt::Key_Return || key == Qt::Key_Space;
}

}  // namespace

// The window system repeats a held key as a release and a press with the
// same timestamp. Qt marks such a pair as a repeat when it sees both at once;
// on a busy machine the press may come a moment later and arrive unmarked,
// but its timestamp still gives it away: nobody releases and presses a key
// within the same millisecond.
bool TNoRepeatButton::IsRepeat(const QKeyEvent &event) const
{
    return event.isAutoRepeat() || (event.key() == releasedKey_ && event.timestamp() == releasedAt_);
}

void TNoRepeatButton::keyPressEvent(QKeyEvent *event)
{
    if (Clicks(event->key()) && IsRepeat(*event)) {
        // Taken, so that no other widget acts on the repeat either.
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void TNoRepeatButton::keyReleaseEvent(QKeyEvent *event)
{
    if (!event->isAutoRepeat()) {
        releasedKey_ = event->key();
        releasedAt_ = event->timestamp();
    }
    QPushButton::keyReleaseEvent(event);
}
