#include "Command.h"

#include <algorithm>
#include <cctype>

namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

bool TIdCommandHandler::Matches(std::string_view line, std::string &unparsedParams) const
{
    if (EqualsIgnoringCase(line, Command)) {
        unparsedParams.clear();
        return true;
    }
    if (line.size() > Command.size() && line[Command.size()] == CmdDelimiter &&
        EqualsIgnoringCase(line.substr(0, Command.size()), Command)) {
        unparsedParams.assign(line.substr(Command.size() + 1));
        return true;
    }
    return false;
}
