#pragma once

#include <QByteArray>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <memory>

class QTcpSocket;
class TestClient;
class TVintrelTestMainForm;

// The port the window's receiver got for one of its bindings.
std::uint16_t SplitPort(const TVintrelTestMainForm &form, std::size_t binding = 0);

// A client of the window's receiver that has read its greeting; throws if
// the greeting does not come.
std::unique_ptr<TestClient> ConnectGreeted(const TVintrelTestMainForm &form);

// The list's rows, top (newest) first, and in the order they arrived.
QStringList RowsNewestFirst(const TVintrelTestMainForm &form);
QStringList RowsOldestFirst(const TVintrelTestMainForm &form);

// count bytes from a Qt socket, or what came within five seconds.
QByteArray ReadExactly(QTcpSocket &socket, qsizetype count);
