// The backlog's marks on their own: producers are told to hold back at a
// high mark, entries or bytes, and to go on only below both low marks; each
// case a script of backlogs and who looks at them.

#include "BacklogGauge.h"

#include <QTest>

#include <cstddef>
#include <vector>

namespace {

struct TStep {
    enum TWho {
        Producer,  // an entry has been queued
        Consumer,  // entries have been taken out
        // An entry has been queued whose producer reckoned the backlog at a
        // high mark, though the consumer has taken entries out since.
        LateProducer,
    };
    TWho who = Producer;
    std::size_t entries = 0;
    std::size_t bytes = 0;
    // What the handler has been told so far, in order.
    std::vector<bool> told;
};
using TScript = std::vector<TStep>;

// Held back at 10 entries or 1000 bytes, let go at 4 entries and 400 bytes.
constexpr TBacklogGauge::TMarks kMarks{10, 1000, 4, 400};

}  // namespace

Q_DECLARE_METATYPE(TScript)

class TBacklogGaugeTest : public QObject {
    Q_OBJECT

private slots:
    void script_data();
    void script();
    void marksSetAnewStartLow();
    void noMarksNeverRise();
};

void TBacklogGaugeTest::script_data()
{
    QTest::addColumn<TScript>("steps");

    using S = TStep;
    // clang-format off
    QTest::newRow("below the high marks, nothing is told") << TScript{
        {S::Producer, 9, 999, {}},
        {S::Consumer, 0, 0, {}},
    };
    QTest::newRow("the entry mark, up and down") << TScript{
        {S::Producer, 10, 0, {true}},
        {S::Producer, 12, 0, {true}},
        {S::Consumer, 4, 0, {true, false}},
    };
    QTest::newRow("the byte mark, up and down") << TScript{
        {S::Producer, 1, 1000, {true}},
        {S::Consumer, 1, 400, {true, false}},
    };
    QTest::newRow("between the marks, held stays held") << TScript{
        {S::Producer, 10, 0, {true}},
        {S::Consumer, 9, 0, {true}},
        {S::Consumer, 5, 0, {true}},
        {S::Producer, 6, 0, {true}},
        {S::Consumer, 4, 0, {true, false}},
    };
    QTest::newRow("let go only below both low marks") << TScript{
        {S::Producer, 10, 900, {true}},
        {S::Consumer, 3, 401, {true}},
        {S::Consumer, 5, 100, {true}},
        {S::Consumer, 4, 400, {true, false}},
    };
    QTest::newRow("between the marks after going on, going on stays") << TScript{
        {S::Producer, 10, 0, {true}},
        {S::Consumer, 0, 0, {true, false}},
        {S::Producer, 9, 0, {true, false}},
        {S::Consumer, 9, 0, {true, false}},
        {S::Producer, 10, 0, {true, false, true}},
    };
    QTest::newRow("drained before the producer looked again") << TScript{
        {S::LateProducer, 2, 0, {}},
        {S::LateProducer, 10, 0, {true}},
    };
    // clang-format on
}

void TBacklogGaugeTest::script()
{
    QFETCH(TScript, steps);

    TBacklog now;
    TBacklogGauge gauge([&now] { return now; });
    std::vector<bool> told;
    gauge.SetMarks(kMarks, [&told](bool high) { told.push_back(high); });
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const TStep &step = steps[i];
        now = {step.entries, step.bytes};
        switch (step.who) {
        case TStep::Producer:
            // As the queue does per entry: the lock only at a mark.
            if (gauge.MayRise() && !gauge.BelowHigh(now)) {
                gauge.Rise();
            }
            break;
        case TStep::LateProducer:
            gauge.Rise();
            break;
        case TStep::Consumer:
            gauge.Fall();
            break;
        }
        QVERIFY2(told == step.told, ("step " + QByteArray::number(static_cast<int>(i))).constData());
    }
}

void TBacklogGaugeTest::marksSetAnewStartLow()
{
    TBacklog now{20, 0};
    TBacklogGauge gauge([&now] { return now; });
    std::vector<bool> told;
    gauge.SetMarks(kMarks, [&told](bool high) { told.push_back(high); });
    gauge.Rise();
    QCOMPARE(told, std::vector<bool>{true});
    QVERIFY(!gauge.MayRise());

    // The new handler hears nothing of the old state: a rise is told anew.
    std::vector<bool> toldAnew;
    gauge.SetMarks(kMarks, [&toldAnew](bool high) { toldAnew.push_back(high); });
    QVERIFY(gauge.MayRise());
    gauge.Fall();
    QVERIFY(toldAnew.empty());
    gauge.Rise();
    QCOMPARE(toldAnew, std::vector<bool>{true});
    QCOMPARE(told, std::vector<bool>{true});
}

void TBacklogGaugeTest::noMarksNeverRise()
{
    TBacklogGauge gauge([] { return TBacklog{1000000, 1000000}; });
    QVERIFY(!gauge.MayRise());
    gauge.SetMarks({}, nullptr);
    QVERIFY(!gauge.MayRise());
}

QTEST_APPLESS_MAIN(TBacklogGaugeTest)

#include "BacklogGaugeTest.moc"
