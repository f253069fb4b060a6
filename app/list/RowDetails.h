#pragma once

#include "RowStore.h"

#include <QString>

#include <cstdint>

// Who sent a row and when, as the list shows it. The list keeps a row's
// arrival time and connection number; what is known of the connection
// itself comes from whoever numbered it.
class TConnectionFacts {
public:
    // The facts of a connection after its number, as the tooltip goes on:
    // "from 127.0.0.1:53422 · open since 10:23:40 (17 lines)"; empty when
    // nothing is known of it.
    virtual QString ConnectionText(std::uint32_t connection) const = 0;

protected:
    ~TConnectionFacts() = default;
};

// The gutter in front of a row, in local time: "HH:MM:SS.mmm  #N".
QString RowDetailsGutter(const TRowStore::TRowDetails &details);
// What a copied row starts with: "HH:MM:SS.mmm<TAB>#N<TAB>".
QString RowDetailsCopyPrefix(const TRowStore::TRowDetails &details);
// The tooltip over a row: "Received 10:23:45.123456 on 2026-12-15 ·
// connection #3 " and the connection's facts; empty for a row without
// details.
QString RowDetailsTip(const TRowStore::TRowDetails &details, const TConnectionFacts *facts);
