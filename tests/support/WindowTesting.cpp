/*
 * Lets tests talk to the form's receiver and read its list. ConnectGreeted takes the port from
 * SplitPort and consumes the greeting, so the next bytes its client receives come after it. The
 * row functions copy the same lines in opposite directions.
 */
#include "WindowTesting.h"

#include <vintrel_list/Memo.h>
#include <vintrel_shell/fVintrelTestMainForm.h>
#include "Replies.h"
#include "TestClient.h"

#include <QDeadlineTimer>
#include <QTcpSocket>

#include <stdexcept>

std::uint16_t SplitPort(const TVintrelTestMainForm &form, std::size_t binding)
{
    return form.SplitsReceiver->Bindings.at(binding).Port;
}

std::unique_ptr<TestClient> ConnectGreeted(const TVintrelTestMainForm &form)
{
    auto client = std::make_unique<TestClient>(SplitPort(form));
    if (client->Receive(kGreeting.size()) != kGreeting) {
        throw std::runtime_error("no greeting");
    }
    return client;
}

QStringList RowsNewestFirst(const TVintrelTestMainForm &form)
{
    QStringList rows;
    const TMemoLines &lines = form.ReceivedDataList->Lines();
    for (int i = 0; i < lines.Count(); ++i) {
        rows << lines[i];
    }
    return rows;
}

QStringList RowsOldestFirst(const TVintrelTestMainForm &form)
{
    QStringList rows;
    const TMemoLines &lines = form.ReceivedDataList->Lines();
    // Index 0 is the newest row, so three lines are read as 2, 1, 0; an empty list skips the loop.
    for (int i = lines.Count() - 1; i >= 0; --i) {
        rows << lines[i];
    }
    return rows;
}

QByteArray ReadExactly(QTcpSocket &socket, qsizetype count)
{
    QByteArray data;
    const QDeadlineTimer deadline(5000);
    while (data.size() < count && !deadline.hasExpired()) {
        // Bytes already buffered are taken without waiting, because waitForReadyRead waits for new
        // data and could time out while they lie unread.
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(int(deadline.remainingTime()))) {
            break;
        }
        data += socket.read(count - data.size());
    }
    return data;
}
