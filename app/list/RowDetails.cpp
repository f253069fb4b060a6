/*
 * Turns a row's details into what the list shows and copies: the gutter's time and connection, the
 * gap, a colour for each connection, the prefix of copied rows and the tooltip. The gutter and the
 * copy prefix share TGutterFormat::Write and differ only in the separator. The tooltip is built as
 * one line, which WrappedDetailsTip then breaks at the same separator that RowDetailsTip puts
 * between its parts.
 */
#include <vintrel_list/RowDetails.h>

#include <QDateTime>
#include <QStringList>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

QDateTime LocalTime(std::int64_t microseconds)
{
    // The division drops the microseconds; RowDetailsTip prints them from the raw value instead.
    return QDateTime::fromMSecsSinceEpoch(microseconds / 1000);
}

QString Formatted(const TRowStore::TRowDetails &details, std::string_view separator)
{
    thread_local const TGutterFormat format;
    std::array<char, TGutterFormat::kMaxLength> text{};
    // Write adds no terminating zero, so the length it returns has to go along with the buffer.
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(format.Write(details, text.data(), separator)));
}

}  // namespace

std::size_t TGutterFormat::Write(const TRowStore::TRowDetails &details, char *out, std::string_view separator) const
{
    char *at = time_.WriteTime(details.ArrivedUs, out);
    // out has room for kMaxLength bytes, so a separator longer than the usual one is cut rather
    // than allowed to take the connection's room.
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

QString RowDetailsGap(const TRowStore::TRowDetails &details)
{
    constexpr std::uint32_t kSecond = 1000;
    constexpr std::uint32_t kMinute = 60 * kSecond;
    // Tested first, because kNoGap is itself a value of GapMs and would otherwise be shown as a
    // length of time.
    if (details.GapMs == TRowStore::TRowDetails::kNoGap) {
        return {};
    }
    // Each unit is used below 1000 and rounds down: 1234 ms gives +1.234, 1000000 ms gives +16m
    // and 60000000 ms gives +16h.
    if (details.GapMs < 1000 * kSecond) {
        return QStringLiteral("+%1.%2")
            .arg(details.GapMs / kSecond)
            .arg(details.GapMs % kSecond, 3, 10, QLatin1Char('0'));
    }
    if (details.GapMs < 1000 * kMinute) {
        return QStringLiteral("+%1m").arg(details.GapMs / kMinute);
    }
    return QStringLiteral("+%1h").arg(details.GapMs / (60 * kMinute));
}

QString RowDetailsWidestGap()
{
    // The seconds form is the longest, up to +999.999, while the minutes end at +999m. A change to
    // the limits in RowDetailsGap must be followed here.
    return QStringLiteral("+000.000");
}

QColor ConnectionColour(std::uint32_t connection, const QPalette &palette)
{
    // Okabe and Ito's colours for every kind of colour vision: orange, sky
    // blue, bluish green, yellow, blue, vermilion, reddish purple, grey.
    static constexpr std::array<QRgb, 8> kHues{
        0xE69F00, 0x56B4E9, 0x009E73, 0xF0E442, 0x0072B2, 0xD55E00, 0xCC79A7, 0x999999};
    // Enough of the hue to tell them apart, little enough that the text
    // keeps its contrast with the base.
    constexpr qreal kHueShare = 0.55;
    const QColor text = palette.color(QPalette::Text);
    // Connection 1 gets the first hue, 8 the last, and 9 the first again. Adding the size before
    // taking 1 away keeps connection 0 from going below zero.
    const QColor hue(kHues[(connection + kHues.size() - 1) % kHues.size()]);
    // Works in signed numbers, as the hue may be darker than the text: from 0 to 200 gives 110,
    // from 200 to 0 gives 90.
    const auto mix = [](int from, int to) { return static_cast<int>(std::lround(from + (to - from) * kHueShare)); };
    return {mix(text.red(), hue.red()), mix(text.green(), hue.green()), mix(text.blue(), hue.blue())};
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
    // The fraction is padded to six digits, so 42 microseconds past the second read as .000042 and
    // not as .42.
    QString tip = QStringLiteral("Received %1.%2 on %3")
                      .arg(at.toString(QStringLiteral("HH:mm:ss")))
                      .arg(details.ArrivedUs % 1000000, 6, 10, QLatin1Char('0'))
                      .arg(at.toString(QStringLiteral("yyyy-MM-dd")));
    if (details.GapMs != TRowStore::TRowDetails::kNoGap) {
        tip += QStringLiteral(", %1.%2 s after its connection's line before")
                   .arg(details.GapMs / 1000)
                   .arg(details.GapMs % 1000, 3, 10, QLatin1Char('0'));
    }
    // The dot with its spaces is what WrappedDetailsTip splits on, so the two must change
    // together.
    tip += QStringLiteral(" · connection #%1").arg(details.Connection);
    const QString connection = facts != nullptr ? facts->ConnectionText(details.Connection) : QString();
    if (!connection.isEmpty()) {
        tip += u' ' + connection;
    }
    return tip;
}

QString WrappedDetailsTip(const QString &tip, const QFontMetrics &metrics, int width)
{
    // Each part on the line before if it fits there, and a part wider than a
    // line word by word.
    const QString separator = QStringLiteral(" \u00B7 ");
    QStringList lines;
    QString line;
    // The joint is written only when the piece stays on the line; a line break takes its place. A
    // piece on an empty line isn't measured, so a single word wider than width stands whole on its
    // own line.
    const auto add = [&](const QString &piece, const QString &joint) {
        if (line.isEmpty()) {
            line = piece;
        } else if (metrics.horizontalAdvance(line + joint + piece) <= width) {
            line += joint + piece;
        } else {
            lines << line;
            line = piece;
        }
    };
    for (const QString &part : tip.split(separator)) {
        if (metrics.horizontalAdvance(part) <= width) {
            add(part, separator);
            continue;
        }
        bool first = true;
        for (const QString &word : part.split(u' ')) {
            // The first word still follows the part before, hence the separator; the others only
            // had a space between them.
            add(word, first ? separator : QStringLiteral(" "));
            first = false;
        }
    }
    if (!line.isEmpty()) {
        lines << line;
    }
    return lines.join(u'\n');
}
