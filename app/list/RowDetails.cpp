/*
 * Turns a row's arrival time and connection number into the text for the gutter, for a copied row
 * and for the tooltip. The first two go through TGutterFormat::Write, which fills a caller's
 * buffer and remembers the last second it formatted, so rows of the same second skip the local
 * time conversion. The tooltip is built apart with QDateTime, as it also shows the date and the
 * microseconds.
 */
#include <vintrel_list/RowDetails.h>

#include <QDateTime>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>

namespace {

QDateTime LocalTime(std::int64_t microseconds)
{
    return QDateTime::fromMSecsSinceEpoch(microseconds / 1000);
}

void TwoDigits(char *out, int value)
{
    out[0] = static_cast<char>('0' + value / 10);
    out[1] = static_cast<char>('0' + value % 10);
}

QString Formatted(const TRowStore::TRowDetails &details, std::string_view separator)
{
    // One formatter a thread, since Write changes its remembered clock text even though it is
    // const.
    thread_local const TGutterFormat format;
    std::array<char, TGutterFormat::kMaxLength> text{};
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(format.Write(details, text.data(), separator)));
}

}  // namespace

std::size_t TGutterFormat::Write(const TRowStore::TRowDetails &details, char *out, std::string_view separator) const
{
    const std::int64_t ms = details.ArrivedUs / 1000;
    std::int64_t second = ms / 1000;
    std::int64_t milli = ms % 1000;
    // Division rounds towards zero, so a time before 1970 leaves a negative remainder: -1500 us
    // gives ms -1, second 0 and milli -1, which become second -1 and milli 999.
    if (milli < 0) {
        milli += 1000;
        --second;
    }
    if (second != clockSecond_) {
        const auto time = static_cast<std::time_t>(second);
        std::tm local{};
        localtime_r(&time, &local);
        TwoDigits(clock_.data(), local.tm_hour);
        clock_[2] = ':';
        TwoDigits(clock_.data() + 3, local.tm_min);
        clock_[5] = ':';
        TwoDigits(clock_.data() + 6, local.tm_sec);
        clockSecond_ = second;
    }
    std::memcpy(out, clock_.data(), clock_.size());
    out[8] = '.';
    out[9] = static_cast<char>('0' + milli / 100);
    TwoDigits(out + 10, static_cast<int>(milli % 100));
    // A longer separator is cut to the length of kSeparator, which bounds where the number starts
    // in the buffer.
    const std::size_t gap = std::min(separator.size(), kSeparator.size());
    std::memcpy(out + 12, separator.data(), gap);
    out[12 + gap] = '#';
    const auto end = std::to_chars(out + 13 + gap, out + kMaxLength, details.Connection).ptr;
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
    // LocalTime drops what is below a millisecond, so the fraction comes from ArrivedUs itself,
    // padded to six digits: 1000042 gives 000042.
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
