/*
 * Turns a connection's chosen line kind into one stream, the running index feeding only the
 * numbered lines.
 */
#include "FloodLines.h"

namespace bench {

FloodLines::FloodLines(LineKind kind, unsigned connection) : kind_(kind), numbered_(connection), splits_(connection)
{
}

void FloodLines::AppendNext(std::string &out)
{
    if (kind_ == LineKind::Splits) {
        splits_.Append(out);
    } else {
        numbered_.Append(out, next_);
    }
    ++next_;
}

}  // namespace bench
