// Which compressor sealed blocks of rows are kept with: the rows of a long
// capture of realistic splits and of the flood's numbered 40-byte lines,
// cut into blocks of 64 KiB, 256 KiB and 1 MiB of row text, each block with
// its text alone, or with its row ends and details row by row as the list
// keeps them today, or field by field; compressed with zstd and LZ4 at a
// few levels. For each: the compressed bytes a row, and the speed of
// compressing and of decompressing on one core, in megabytes of the plain
// block a second of the thread's processor time (a shared machine's load
// stretches wall time, not this). Every block is checked to come back as it
// was. The last column is what reading ten million such rows back costs one
// core; a find over them splits that among the cores, so a second table
// reads ten million rows of blocks of 256 KiB, field by field, back on 1, 2,
// 4 and 8 threads at once, in wall time.

#include "Arguments.h"
#include "BigListRead.h"
#include "BlockCodecs.h"
#include "CaptureBlocks.h"

#include <time.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

using namespace bench;

namespace {

const char *const kUsage =
    "usage: compress_bench [--rows N] [--quick]\n"
    "  --rows N   rows of each corpus (default 1000000)\n"
    "  --quick    20000 rows, blocks of 64 KiB, speeds roughly\n";

struct Options {
    std::size_t rows = 1'000'000;
    bool quick = false;
};

// Each speed is taken over at least this much processor time.
constexpr double kMinSeconds = 0.15;
constexpr double kQuickMinSeconds = 0.005;
constexpr double kBigListRows = 10'000'000;
// The block a find's read-back is timed with.
constexpr std::size_t kReadBackBlockBytes = 256 * std::size_t{1024};

// To the nanosecond, where /proc gives ticks of 10 ms.
double ThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Figures {
    double bytesPerRow = 0;
    double ratio = 0;
    double compressMBps = 0;
    double decompressMBps = 0;
    double bigListSeconds = 0;
};

Figures Measure(const std::vector<RowBlock> &blocks, BlockCodec &codec, bool quick)
{
    std::size_t plain = 0;
    std::size_t rows = 0;
    for (const RowBlock &block : blocks) {
        plain += block.bytes.size();
        rows += block.rows;
    }
    std::vector<std::string> packed(blocks.size());
    double seconds = 0;
    int passes = 0;
    const double start = ThreadSeconds();
    do {
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            codec.Compress(blocks[i].bytes, packed[i]);
        }
        ++passes;
        seconds = ThreadSeconds() - start;
    } while (seconds < (quick ? kQuickMinSeconds : kMinSeconds));
    Figures f;
    std::size_t compressed = 0;
    for (const std::string &p : packed) {
        compressed += p.size();
    }
    f.compressMBps = static_cast<double>(plain) * passes / seconds / 1e6;

    std::vector<std::string> unpacked(blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        unpacked[i].resize(blocks[i].bytes.size());
    }
    passes = 0;
    const double again = ThreadSeconds();
    do {
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            codec.Decompress(packed[i], unpacked[i]);
        }
        ++passes;
        seconds = ThreadSeconds() - again;
    } while (seconds < (quick ? kQuickMinSeconds : kMinSeconds));
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (unpacked[i] != blocks[i].bytes) {
            throw std::runtime_error(codec.Name() + ": block " + std::to_string(i) + " came back changed");
        }
    }
    f.decompressMBps = static_cast<double>(plain) * passes / seconds / 1e6;
    f.bytesPerRow = static_cast<double>(compressed) / static_cast<double>(rows);
    f.ratio = static_cast<double>(plain) / static_cast<double>(compressed);
    f.bigListSeconds = kBigListRows * static_cast<double>(plain) / static_cast<double>(rows) / (f.decompressMBps * 1e6);
    return f;
}

// The codecs a find's speed could decide between.
void PrintReadBack(const std::vector<CapturedRows> &captures,
                   const std::vector<std::unique_ptr<BlockCodec>> &codecs,
                   bool quick)
{
    const std::vector<unsigned> threads = quick ? std::vector<unsigned>{1, 2} : std::vector<unsigned>{1, 2, 4, 8};
    const std::size_t rows = quick ? 100'000 : static_cast<std::size_t>(kBigListRows);
    std::printf("\n| corpus | codec | rows read back |");
    for (const unsigned count : threads) {
        std::printf(" %u thread%s |", count, count == 1 ? "" : "s");
    }
    std::printf("\n|---|---|---:|");
    for (std::size_t i = 0; i < threads.size(); ++i) {
        std::printf("---:|");
    }
    std::printf("\n");
    for (const CapturedRows &capture : captures) {
        const std::vector<RowBlock> blocks = CutBlocks(capture, kReadBackBlockBytes, BlockLayout::FieldByField);
        for (std::size_t codec = 0; codec < codecs.size(); ++codec) {
            const std::string &name = codecs[codec]->Name();
            if (name != "zstd 1" && name != "zstd 3" && name != "lz4" && name != "lz4 hc 9") {
                continue;
            }
            std::printf("| %s | %s | %zu |", capture.name.c_str(), name.c_str(), rows);
            for (const ReadBack &r : ReadBackOnThreads(blocks, codec, rows, threads)) {
                std::printf(" %.3f s |", r.seconds);
            }
            std::printf("\n");
            std::fflush(stdout);
        }
    }
}

Options Parse(int argc, char **argv)
{
    Options options;
    Arguments args(argc, argv);
    while (args.Next()) {
        if (args.Option() == "--rows") {
            options.rows = args.Count(100'000'000, "--rows takes a count of rows");
        } else if (args.Option() == "--quick") {
            options.quick = true;
            options.rows = 20'000;
        } else {
            args.Unknown();
        }
    }
    return options;
}

}  // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--help") {
            std::printf("%s", kUsage);
            return 0;
        }
    }
    Options options;
    try {
        options = Parse(argc, argv);
    } catch (const std::invalid_argument &e) {
        std::fprintf(stderr, "compress_bench: %s\n%s", e.what(), kUsage);
        return 2;
    }
    std::vector<std::unique_ptr<BlockCodec>> codecs = AllCodecs();
    const std::vector<std::size_t> blockKiB =
        options.quick ? std::vector<std::size_t>{64} : std::vector<std::size_t>{64, 256, 1024};
    std::printf(
        "| corpus | layout | block | codec | B a row | ratio | compress MB/s | decompress MB/s | "
        "10M rows, one core |\n");
    std::printf("|---|---|---|---|---:|---:|---:|---:|---:|\n");
    try {
        const std::vector<CapturedRows> captures{MakeSplitCapture(options.rows), MakeNumberedFlood(options.rows)};
        for (const CapturedRows &capture : captures) {
            std::fprintf(stderr,
                         "%s: %zu rows, %.1f bytes of text a row\n",
                         capture.name.c_str(),
                         capture.Count(),
                         static_cast<double>(capture.text.size()) / static_cast<double>(capture.Count()));
            for (const BlockLayout layout : {BlockLayout::TextOnly, BlockLayout::RowByRow, BlockLayout::FieldByField}) {
                for (const std::size_t kib : blockKiB) {
                    const std::vector<RowBlock> blocks = CutBlocks(capture, kib * 1024, layout);
                    for (const std::unique_ptr<BlockCodec> &codec : codecs) {
                        const Figures f = Measure(blocks, *codec, options.quick);
                        std::printf("| %s | %s | %zu KiB | %s | %.1f | %.2f | %.0f | %.0f | %.3f s |\n",
                                    capture.name.c_str(),
                                    LayoutName(layout),
                                    kib,
                                    codec->Name().c_str(),
                                    f.bytesPerRow,
                                    f.ratio,
                                    f.compressMBps,
                                    f.decompressMBps,
                                    f.bigListSeconds);
                        std::fflush(stdout);
                    }
                }
            }
        }
        PrintReadBack(captures, codecs, options.quick);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "compress_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
