/*
 * Shapes a string as a single unwrapped line, with caching turned on before the layout begins, and
 * hands the finished layout to the caller.
 */
#include "OneLineLayout.h"

#include <QTextLine>
#include <QTextOption>

std::unique_ptr<QTextLayout> LayOutOnOneLine(const QString &text, const QFont &font)
{
    auto layout = std::make_unique<QTextLayout>(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    layout->beginLayout();
    QTextLine line = layout->createLine();
    line.setPosition(QPointF(0, 0));
    layout->endLayout();
    return layout;
}
