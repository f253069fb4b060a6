// Feeds arbitrary bytes, cut into arbitrary reads, through the line framing,
// the ASCII decoding (fresh and into a reused buffer) and the reply
// encoding, and checks them against a plain reference framing of the whole
// input at once.
#include "AsciiEncoding.h"
#include "LineBuffer.h"

#include <vintrel_receiver/Reply.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A small limit, so that over-long lines are common in fuzzed input.
constexpr std::size_t kMaxLineLength = 64;

void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

struct Framing {
    std::vector<std::string> lines;
    bool tooLong = false;
};

// The framing rule stated plainly: lines end at LF, one CR before it is
// dropped, and a line of more than the limit (or an unfinished one that is
// already over it) ends everything.
Framing ReferenceFraming(std::string_view input)
{
    Framing framing;
    std::size_t start = 0;
    for (;;) {
        const std::size_t lf = input.find('\n', start);
        const std::size_t length = (lf == std::string_view::npos ? input.size() : lf) - start;
        if (length > kMaxLineLength) {
            framing.tooLong = true;
            return framing;
        }
        if (lf == std::string_view::npos) {
            return framing;
        }
        std::string line(input.substr(start, length));
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        framing.lines.push_back(std::move(line));
        start = lf + 1;
    }
}

Framing BufferFraming(std::string_view input, std::string_view readSizes)
{
    TLineBuffer buffer(kMaxLineLength);
    Framing framing;
    std::size_t offset = 0;
    std::size_t read = 0;
    std::string_view line;
    while (offset < input.size()) {
        const std::size_t size =
            readSizes.empty() ? 7 : 1 + static_cast<unsigned char>(readSizes[read++ % readSizes.size()]);
        const std::size_t count = std::min(size, input.size() - offset);
        auto space = buffer.WritableSpace(size);
        std::memcpy(space.data(), input.data() + offset, count);
        buffer.Commit(count);
        offset += count;
        TLineBuffer::TExtract extract;
        while ((extract = buffer.ExtractLine(line)) == TLineBuffer::TExtract::Line) {
            framing.lines.emplace_back(line);
        }
        if (extract == TLineBuffer::TExtract::TooLong) {
            framing.tooLong = true;
            return framing;
        }
        Check(buffer.Size() <= kMaxLineLength);
    }
    return framing;
}

bool IsValidUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The first bytes choose how the stream is cut into reads; the rest is
    // the stream.
    const std::string_view all(reinterpret_cast<const char *>(data), size);
    const std::size_t cuts =
        all.empty() ? 0 : std::min<std::size_t>(static_cast<unsigned char>(all[0]) % 8, all.size() - 1);
    const std::string_view readSizes = all.substr(all.empty() ? 0 : 1, cuts);
    const std::string_view input = all.substr(all.empty() ? 0 : 1 + cuts);

    const Framing expected = ReferenceFraming(input);
    const Framing framed = BufferFraming(input, readSizes);
    Check(framed.lines == expected.lines);
    Check(framed.tooLong == expected.tooLong);

    // Decoded into one reused buffer too, as a connection does: what the
    // buffer held from the line before must never show through.
    std::string reused;
    for (const std::string &line : framed.lines) {
        const std::string text = DecodeAscii(line);
        Check(IsValidUtf8(text));
        DecodeAscii(line, reused);
        Check(reused == text);
        // Decoding then encoding gives the line back, each high byte as "?".
        const std::string wire = EncodeAscii(text);
        Check(wire.size() == line.size());
        for (std::size_t i = 0; i < line.size(); ++i) {
            Check(wire[i] == (static_cast<unsigned char>(line[i]) < 0x80 ? line[i] : '?'));
        }
    }

    // Any text in a reply goes out as lines of 7-bit bytes, each with the code.
    const std::string reply = FormattedReply({500, framed.lines}, {});
    for (char c : reply) {
        Check(static_cast<unsigned char>(c) < 0x80);
    }
    Check(reply.size() >= 5 && reply.compare(0, 3, "500") == 0 && reply.compare(reply.size() - 2, 2, "\r\n") == 0);
    return 0;
}
