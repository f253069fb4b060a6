#include "RowDetails.h"

#include <QDateTime>

namespace {

QDateTime LocalTime(std::int64_t microseconds)
{
    return QDateTime::fromMSecsSinceEpoch(microseconds / 1000);
}

QString Milliseconds(const TRowStore::TRowDetails &details)
{
    return LocalTime(details.ArrivedUs).toString(QStringLiteral("HH:mm:ss.zzz"));
}

}  // namespace

QString RowDetailsGutter(const TRowStore::TRowDetails &details)
{
    return Milliseconds(details) + QStringLiteral("  #") + QString::number(details.Connection);
}

QString RowDetailsCopyPrefix(const TRowStore::TRowDetails &details)
{
    return Milliseconds(details) + QStringLiteral("\t#") + QString::number(details.Connection) + u'\t';
}

QString RowDetailsTip(const TRowStore::TRowDetails &details, const TConnectionFacts *facts)
{
    if (details.Connection == 0) {
        return {};
    }
    const QDateTime at = LocalTime(details.ArrivedUs);
    QString tip = QStringLiteral("Received %1.%2 on %3 · connection #%4")
                      .arg(at.toString(QStringLiteral("HH:mm:ss")))
                      .arg(details.ArrivedUs % 1000000, 6, 10, QLatin1Char('0'))
                      .arg(at.toString(QStringLiteral("yyyy-MM-dd")))
                      .arg(details.Connection);
    const QString connection = facts != nullptr ? facts->ConnectionText(details.Connection) : QString();
    if (!connection.isEmpty()) {
        tip += u' ' + connection;
    }
    return tip;
}
