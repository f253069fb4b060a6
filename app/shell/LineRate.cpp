#include "LineRate.h"

#include <QLocale>

#include <cmath>

void TLineRate::Restart(TTime now, std::uint64_t rows)
{
    samples_.clear();
    samples_.push_back({now, rows});
}

void TLineRate::Sample(TTime now, std::uint64_t rows)
{
    samples_.push_back({now, rows});
    // The oldest kept is the last one at least a window old, so that the
    // rate covers the whole window once there is one.
    while (samples_.size() > 2 && now - samples_[1].time >= kWindow) {
        samples_.pop_front();
    }
}

double TLineRate::PerSecond() const
{
    if (samples_.size() < 2) {
        return 0;
    }
    const TSample &oldest = samples_.front();
    const TSample &newest = samples_.back();
    const double seconds = std::chrono::duration<double>(newest.time - oldest.time).count();
    return seconds > 0 ? static_cast<double>(newest.rows - oldest.rows) / seconds : 0;
}

QString TLineRate::Text() const
{
    return Text(PerSecond());
}

QString TLineRate::Text(double perSecond)
{
    const QLocale grouped(QLocale::English);
    // Below one a second, a second's count would flip between 0 and 1.
    const auto perMinute = std::llround(perSecond * 60);
    if (perMinute > 0 && perMinute < 60) {
        return perMinute == 1 ? QStringLiteral("1 line/min") : QStringLiteral("%1 lines/min").arg(perMinute);
    }
    const auto count = std::llround(perSecond);
    return count == 1 ? QStringLiteral("1 line/s")
                      : QStringLiteral("%1 lines/s").arg(grouped.toString(static_cast<qlonglong>(count)));
}
