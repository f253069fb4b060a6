// The receiver's events as they travel the queue to the main thread: a
// connection's opening, over either family, and its closing, for every
// reason, read back as they were written; a line's header read off the line
// it stands in front of.

#include "ConnectionEventCodec.h"

#include <QTest>

#include <cstdint>
#include <limits>
#include <string>

// Writes each event into a caller-supplied byte array, copies the result into a string, reads it
// back from that copy and compares field by field. Qt Test pairs each test slot with the slot of
// the same name plus _data and runs it once per row, so renaming one without the other breaks the
// pairing. The rows lean on the edges: the largest numbers, negative times, empty text and text
// that gets cut. Nothing is shared between slots, so they can run in any order.
class TConnectionEventCodecTest : public QObject {
    Q_OBJECT

private slots:
    void openedRoundTrip_data();
    void openedRoundTrip();
    void closedRoundTrip_data();
    void closedRoundTrip();
    void lineHeaderRoundTrip_data();
    void lineHeaderRoundTrip();
};

void TConnectionEventCodecTest::openedRoundTrip_data()
{
    QTest::addColumn<quint32>("number");
    QTest::addColumn<qint64>("openedUs");
    QTest::addColumn<QByteArray>("peerIP");
    QTest::addColumn<quint16>("peerPort");
    QTest::addColumn<bool>("peerIsIPv6");
    QTest::addColumn<QByteArray>("expectedIP");

    QTest::newRow("IPv4") << 1U << qint64(1765790620123456) << QByteArray("127.0.0.1") << quint16(53422) << false
                          << QByteArray("127.0.0.1");
    // Port 65535 is the largest a quint16 holds.
    QTest::newRow("IPv6 loopback") << 7U << qint64(1765790620123456) << QByteArray("::1") << quint16(65535) << true
                                   << QByteArray("::1");
    // Six groups of "ffff:" make 30 characters and the dotted tail 15, so these 45 fit within the
    // 64 kept and must come back whole.
    QTest::newRow("IPv6, longest without a zone")
        << 42U << qint64(1) << QByteArray("ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255") << quint16(1) << true
        << QByteArray("ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255");
    QTest::newRow("IPv6 with a zone") << 3U << qint64(0) << QByteArray("fe80::1%eth0") << quint16(40000) << true
                                      << QByteArray("fe80::1%eth0");
    // An empty address has to come back empty, and a time of -1 shows that the sign survives.
    QTest::newRow("peer unknown") << std::numeric_limits<quint32>::max() << qint64(-1) << QByteArray() << quint16(0)
                                  << false << QByteArray();
    // The one row where expectedIP differs from peerIP: 70 characters go in and the first 64 come
    // back, with the port and family after the cut still intact.
    QTest::newRow("address over 64 bytes cut") << 2U << std::numeric_limits<qint64>::max() << QByteArray(70, 'a')
                                               << quint16(80) << true << QByteArray(64, 'a');
}

void TConnectionEventCodecTest::openedRoundTrip()
{
    // QFETCH looks a column up by this variable's name, and the type must match the one given to
    // addColumn.
    QFETCH(quint32, number);
    QFETCH(qint64, openedUs);
    QFETCH(QByteArray, peerIP);
    QFETCH(quint16, peerPort);
    QFETCH(bool, peerIsIPv6);
    QFETCH(QByteArray, expectedIP);

    TConnectionEventCodec::TOpenedBytes bytes{};
    // The text the record held is gone by the time the event is read.
    std::string ip = peerIP.toStdString();
    const std::string travelled(TConnectionEventCodec::Write({number, openedUs, ip, peerPort, peerIsIPv6}, bytes));
    ip.assign(ip.size(), 'x');
    // travelled owns its copy, so spoiling the array must not change what is read.
    bytes.fill('y');

    const TConnectionEventCodec::TOpened read = TConnectionEventCodec::ReadOpened(travelled);
    QCOMPARE(read.Number, number);
    QCOMPARE(read.OpenedUs, openedUs);
    QCOMPARE(QByteArray(read.PeerIP.data(), qsizetype(read.PeerIP.size())), expectedIP);
    QCOMPARE(read.PeerPort, peerPort);
    QCOMPARE(read.PeerIsIPv6, peerIsIPv6);
}

void TConnectionEventCodecTest::closedRoundTrip_data()
{
    QTest::addColumn<quint32>("number");
    QTest::addColumn<qint64>("closedUs");
    // The reason is held as an int and cast back to the enum only for Write.
    QTest::addColumn<int>("reason");

    QTest::newRow("client closed") << 1U << qint64(1765790640000000) << int(TIdCloseReason::ClientClosed);
    QTest::newRow("reset") << 2U << qint64(1) << int(TIdCloseReason::Reset);
    QTest::newRow("line too long") << std::numeric_limits<quint32>::max() << qint64(-1)
                                   << int(TIdCloseReason::LineTooLong);
    QTest::newRow("server closed") << 0U << std::numeric_limits<qint64>::max() << int(TIdCloseReason::ServerClosed);
}

void TConnectionEventCodecTest::closedRoundTrip()
{
    QFETCH(quint32, number);
    QFETCH(qint64, closedUs);
    QFETCH(int, reason);

    TConnectionEventCodec::TClosedBytes bytes{};
    const std::string travelled(
        TConnectionEventCodec::Write({number, closedUs, static_cast<TIdCloseReason>(reason)}, bytes));

    const TConnectionEventCodec::TClosed read = TConnectionEventCodec::ReadClosed(travelled);
    QCOMPARE(read.Number, number);
    QCOMPARE(read.ClosedUs, closedUs);
    QCOMPARE(int(read.Reason), reason);
}

void TConnectionEventCodecTest::lineHeaderRoundTrip_data()
{
    QTest::addColumn<qint64>("arrivedUs");
    QTest::addColumn<quint32>("connection");
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("a line") << qint64(1765790620123456) << 3U << QByteArray("x=1");
    QTest::newRow("an empty line") << qint64(0) << 1U << QByteArray();
    // The length 5 is needed because the constructor would otherwise stop at the NUL and keep only
    // "a". The space ends the hex escape, as b would count as another hex digit.
    QTest::newRow("a NUL and bytes over 0x7F")
        << qint64(-1) << std::numeric_limits<quint32>::max() << QByteArray("a\0\xff b", 5);
    QTest::newRow("the latest time") << std::numeric_limits<qint64>::max() << 2U << QByteArray("short");
}

void TConnectionEventCodecTest::lineHeaderRoundTrip()
{
    QFETCH(qint64, arrivedUs);
    QFETCH(quint32, connection);
    QFETCH(QByteArray, line);

    // The header and the line travel as one entry, as the queue stores them.
    TConnectionEventCodec::TLineHeaderBytes header;
    std::string entry(TConnectionEventCodec::WriteLineHeader({arrivedUs, connection}, header));
    // Appending by length carries a NUL inside the line across.
    entry.append(line.constData(), std::size_t(line.size()));

    std::string_view travelled = entry;
    // TakeLineHeader also moves travelled past the header, so what remains is compared with the
    // line alone; for the empty line nothing remains. The view points into entry, which must stay
    // unchanged until then.
    const TConnectionEventCodec::TLineHeader read = TConnectionEventCodec::TakeLineHeader(travelled);
    QCOMPARE(read.ArrivedUs, arrivedUs);
    QCOMPARE(read.Connection, connection);
    QCOMPARE(QByteArray(travelled.data(), qsizetype(travelled.size())), line);
}

// The codec needs no GUI, so the tests run without a display.
QTEST_GUILESS_MAIN(TConnectionEventCodecTest)
#include "ConnectionEventCodecTest.moc"
