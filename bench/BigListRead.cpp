/*
 * Measures how long a large set of compressed blocks takes to decompress on several threads. Each
 * block is compressed once on the calling thread, and the compressed set is then repeated in
 * memory before any clock starts. Each thread count reads that same set several times, and its
 * fastest run is kept.
 */
#include "BigListRead.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace bench {

namespace {

constexpr int kTries = 3;

struct PackedBlock {
    std::string bytes;
    std::size_t plainSize = 0;
};

double ReadAll(const std::vector<PackedBlock> &packed, std::size_t codec, unsigned threads)
{
    // Each next++ claims one index for one thread. With 3 blocks and 2 threads, 0 to 2 are read
    // and the threads stop on 3 and 4.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const auto start = std::chrono::steady_clock::now();
    {
        // The jthreads join at the end of this scope, so the failure flag and the clock are read
        // after the last block is done.
        std::vector<std::jthread> readers;
        for (unsigned t = 0; t < threads; ++t) {
            readers.emplace_back([&] {
                // A codec of the thread's own: its contexts are not shared.
                std::vector<std::unique_ptr<BlockCodec>> codecs = AllCodecs();
                std::string plain;
                try {
                    for (std::size_t i = next++; i < packed.size(); i = next++) {
                        // Decompress takes the size of its output as the size to expect, so it is
                        // set for each block.
                        plain.resize(packed[i].plainSize);
                        codecs[codec]->Decompress(packed[i].bytes, plain);
                    }
                } catch (const std::exception &) {
                    // An exception leaving a thread's function would end the program, so it is
                    // carried out as a flag.
                    failed = true;
                }
            });
        }
    }
    if (failed) {
        throw std::runtime_error("a block did not decompress on a reader thread");
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

std::vector<ReadBack> ReadBackOnThreads(const std::vector<RowBlock> &blocks,
                                        std::size_t codec,
                                        std::size_t rows,
                                        const std::vector<unsigned> &threads)
{
    std::vector<std::unique_ptr<BlockCodec>> codecs = AllCodecs();
    std::vector<PackedBlock> once;
    std::size_t rowsOnce = 0;
    for (const RowBlock &block : blocks) {
        PackedBlock packed;
        codecs[codec]->Compress(block.bytes, packed.bytes);
        packed.plainSize = block.bytes.size();
        once.push_back(std::move(packed));
        rowsOnce += block.rows;
    }
    std::vector<PackedBlock> packed;
    // With 1000 rows in one set and 2500 wanted, held runs 0, 1000, 2000: three copies. Without
    // the check on rowsOnce, a set with no rows would loop forever.
    for (std::size_t held = 0; held < rows && rowsOnce > 0; held += rowsOnce) {
        packed.insert(packed.end(), once.begin(), once.end());
    }
    std::vector<ReadBack> results;
    for (const unsigned count : threads) {
        ReadBack result{count, 0};
        for (int attempt = 0; attempt < kTries; ++attempt) {
            const double seconds = ReadAll(packed, codec, count);
            // The first time is taken as it is, since the minimum with the initial 0 would stay 0.
            result.seconds = attempt == 0 ? seconds : std::min(result.seconds, seconds);
        }
        results.push_back(result);
    }
    return results;
}

}  // namespace bench
