#pragma once

#include <string>
#include <vector>

// A numeric reply: a three-digit code and any number of text lines.
struct TIdReply {
    int Code = 0;
    std::vector<std::string> Text;
};

// Per-code reply texts, consulted for the exact code, then for its hundred,
// before the generic text of the hundred fills a reply that has no text.
using TIdReplyTexts = std::vector<TIdReply>;

// The reply as it goes on the wire: "CCC-line\r\n" for all but the last text
// line, "CCC line\r\n" for the last, or "CCC\r\n" when there is no text at all.
// Text is sent as 7-bit ASCII.
std::string FormattedReply(const TIdReply &reply, const TIdReplyTexts &replyTexts);

// The text a reply without text lines gets for its code, or none.
std::vector<std::string> GenericReplyText(int code, const TIdReplyTexts &replyTexts);
