/*
 * Turns a reply into the bytes to send. The reply's own text comes first, then the table's entry
 * for its code, then the entry for its hundred, then a built-in phrase.
 */
#include <vintrel_receiver/Reply.h>

#include "AsciiEncoding.h"

namespace {

const TIdReply *FindReplyText(int code, const TIdReplyTexts &replyTexts)
{
    for (const TIdReply &entry : replyTexts) {
        if (entry.Code == code) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace

std::vector<std::string> GenericReplyText(int code, const TIdReplyTexts &replyTexts)
{
    // Integer division drops the last two digits: 451 gives 400.
    const int hundred = code / 100 * 100;
    if (const TIdReply *exact = FindReplyText(code, replyTexts)) {
        // An entry found with empty text still ends the search, and the bare code is sent.
        return exact->Text;
    }
    if (const TIdReply *byHundred = FindReplyText(hundred, replyTexts)) {
        return byHundred->Text;
    }
    switch (hundred) {
    case 100:
        return {"Information"};
    case 200:
        return {"Ok"};
    case 300:
        return {"Temporary Error"};
    case 400:
        return {"Permanent Error"};
    case 500:
        return {"Unknown Internal Error"};
    default:
        return {};
    }
}

std::string FormattedReply(const TIdReply &reply, const TIdReplyTexts &replyTexts)
{
    const std::vector<std::string> generic =
        reply.Text.empty() ? GenericReplyText(reply.Code, replyTexts) : std::vector<std::string>{};
    // Refers to generic or to the caller's reply, so both must outlive the loop.
    const std::vector<std::string> &lines = reply.Text.empty() ? generic : reply.Text;
    const std::string code = std::to_string(reply.Code);

    std::string wire;
    if (lines.empty()) {
        return code + "\r\n";
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        wire += code;
        // Two lines under 250 become "250-first" and "250 second"; the space marks the last.
        wire += i + 1 < lines.size() ? '-' : ' ';
        wire += EncodeAscii(lines[i]);
        wire += "\r\n";
    }
    return wire;
}
