// The summary's rate as a user reads it, at a plug-in's pace and at a
// flood's, by a clock the test keeps: the status bar's timer samples it once
// a second.

#include "LineRate.h"

#include <QTest>

#include <chrono>
#include <cmath>

using namespace std::chrono_literals;

class TLineRateTest : public QObject {
    Q_OBJECT

private slots:
    void wording_data();
    void wording();
    void wordingOfRates_data();
    void wordingOfRates();
};

// Lines at a steady pace, sampled once a second: after the first ten
// seconds every second's text is the same.
void TLineRateTest::wording_data()
{
    QTest::addColumn<double>("perSecond");
    QTest::addColumn<QString>("text");

    QTest::newRow("one every two seconds") << 0.5 << QStringLiteral("30 lines/min");
    QTest::newRow("one a second") << 1.0 << QStringLiteral("1 line/s");
    QTest::newRow("two a second") << 2.0 << QStringLiteral("2 lines/s");
    QTest::newRow("200 a second") << 200.0 << QStringLiteral("200 lines/s");
}

void TLineRateTest::wording()
{
    QFETCH(double, perSecond);
    QFETCH(QString, text);

    // The lines' times from the start, each line a whole number of
    // milliseconds after it; the count at a time is those at or before it.
    const auto handedOn = [perSecond](std::chrono::milliseconds at) {
        return static_cast<std::uint64_t>(std::floor(static_cast<double>(at.count()) * perSecond / 1000.0));
    };
    TLineRate rate;
    std::chrono::milliseconds now = 250ms;
    rate.Restart(now, handedOn(now));
    QCOMPARE(rate.Text(), QStringLiteral("0 lines/s"));
    for (int second = 1; second <= 30; ++second) {
        now += 1s;
        rate.Sample(now, handedOn(now));
        if (second >= 10) {
            QCOMPARE(rate.Text(), text);
        }
    }
    // Nothing for a while: the rate falls to nothing within the window.
    const std::uint64_t last = handedOn(now);
    for (int second = 1; second <= 11; ++second) {
        now += 1s;
        rate.Sample(now, last);
    }
    QCOMPARE(rate.Text(), QStringLiteral("0 lines/s"));
}

// The words for a rate, at the edges of each wording.
void TLineRateTest::wordingOfRates_data()
{
    QTest::addColumn<double>("perSecond");
    QTest::addColumn<QString>("text");

    QTest::newRow("none") << 0.0 << QStringLiteral("0 lines/s");
    QTest::newRow("one a minute") << 1.0 / 60 << QStringLiteral("1 line/min");
    QTest::newRow("48 a minute") << 0.8 << QStringLiteral("48 lines/min");
    QTest::newRow("just under one a second") << 59.4 / 60 << QStringLiteral("59 lines/min");
    QTest::newRow("one a second") << 59.6 / 60 << QStringLiteral("1 line/s");
    QTest::newRow("grouped") << 12345.4 << QStringLiteral("12,345 lines/s");
}

void TLineRateTest::wordingOfRates()
{
    QFETCH(double, perSecond);
    QFETCH(QString, text);
    QCOMPARE(TLineRate::Text(perSecond), text);
}

QTEST_GUILESS_MAIN(TLineRateTest)

#include "LineRateTest.moc"
