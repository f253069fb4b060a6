#include <vintrel_list/RowDetails.h>

#include <QDateTime>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace {

QDateTime LocalTime(std::int64_t microseconds)
{
    return QDateTime::fromMSecsSinceEpoch(microseconds / 1000);
}

QString Formatted(const TRowStore::TRowDetails &details, std::string_view separator)
{
    thread_local const TGutterFormat format;
    std::array<char, TGutterFormat::kMaxLength> text{};
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(format.Write(details, text.data(), separator)));
}

}  // namespace

std::size_t TGutterFormat::Write(const TRowStore::TRowDetails &details, char *out, std::string_view separator) const
{
    char *at = time_.WriteTime(details.ArrivedUs, out);
    const std::size_t gap = std::min(separator.size(), kSeparator.size());
    std::memcpy(at, separator.data(), gap);
    at += gap;
    *at++ = '#';
    const auto end = std::to_chars(at, out + kMaxLength, details.Connection).ptr;
    return static_cast<std::size_t>(end - out);
}

QString RowDetailsGutter(const TRowStore::TRowDetails &details)
{
    return Formatted(details, TGutterFormat::kSeparator);
}

QString RowDetailsWidestGutter(int digits)
{
    return QStringLiteral("00:00:00.000") + QLatin1String(TGutterFormat::kSeparator) + u'#' + QString(digits, u'0');
}

QString RowDetailsCopyPrefix(const TRowStore::TRowDetails &details)
{
    return Formatted(details, "\t") + u'\t';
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
