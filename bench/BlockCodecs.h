#pragma once

// The compressors a sealed block of rows could be kept with, from Debian's
// libzstd and liblz4, behind one small interface, so that the benchmark
// treats each alike.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace bench {

class BlockCodec {
public:
    virtual ~BlockCodec() = default;
    virtual const std::string &Name() const = 0;
    // Compresses in into out, which it resizes to fit.
    virtual void Compress(const std::string &in, std::string &out) = 0;
    // Decompresses in into out, which is already the size of the original;
    // throws std::runtime_error for a block that does not decompress to it.
    virtual void Decompress(const std::string &in, std::string &out) = 0;
};

// zstd at levels -3, -1, 1, 3 and 6; LZ4 at its default and as LZ4 HC.
std::vector<std::unique_ptr<BlockCodec>> AllCodecs();

}  // namespace bench
