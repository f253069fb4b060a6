/*
 * Puts Zstandard and LZ4 behind one block interface, so that a caller can run either by its place
 * in a list. Compress gives the output its worst-case size, fills it and trims it to what was
 * written. Decompress works the other way: the caller sizes the output to the plain size
 * beforehand, and any other result throws. Failures of both libraries are reported as
 * std::runtime_error.
 */
#include "BlockCodecs.h"

#include <lz4.h>
#include <lz4hc.h>
#include <zstd.h>

#include <stdexcept>

namespace bench {

namespace {

class Zstd final : public BlockCodec {
public:
    // Both contexts are made once and reused for every block, which spares their set-up each time
    // but means one instance must not be used by two threads at once.
    explicit Zstd(int level)
        : name_("zstd " + std::to_string(level)),
          level_(level),
          compress_(ZSTD_createCCtx()),
          decompress_(ZSTD_createDCtx())
    {
    }
    ~Zstd() override
    {
        ZSTD_freeCCtx(compress_);
        ZSTD_freeDCtx(decompress_);
    }
    // A copy would hold the same two contexts and free them a second time.
    Zstd(const Zstd &) = delete;
    Zstd &operator=(const Zstd &) = delete;

    const std::string &Name() const override { return name_; }
    void Compress(const std::string &in, std::string &out) override
    {
        out.resize(ZSTD_compressBound(in.size()));
        const std::size_t size = ZSTD_compressCCtx(compress_, out.data(), out.size(), in.data(), in.size(), level_);
        if (ZSTD_isError(size) != 0) {
            throw std::runtime_error(std::string("ZSTD_compressCCtx: ") + ZSTD_getErrorName(size));
        }
        // The bound is larger than the data written; the rest must go, or Decompress would be
        // handed trailing bytes that belong to no frame.
        out.resize(size);
    }
    void Decompress(const std::string &in, std::string &out) override
    {
        const std::size_t size = ZSTD_decompressDCtx(decompress_, out.data(), out.size(), in.data(), in.size());
        // Zstandard returns errors as large size_t values, so they are told apart by ZSTD_isError.
        // A block that decodes to fewer bytes than expected is refused too.
        if (ZSTD_isError(size) != 0 || size != out.size()) {
            throw std::runtime_error(name_ + ": a block did not decompress to its size");
        }
    }

private:
    std::string name_;
    int level_;
    ZSTD_CCtx *compress_;
    ZSTD_DCtx *decompress_;
};

class Lz4 final : public BlockCodec {
public:
    // level 0: LZ4's own fast compressor; above, LZ4 HC at that level.
    explicit Lz4(int level) : name_(level == 0 ? "lz4" : "lz4 hc " + std::to_string(level)), level_(level) {}

    const std::string &Name() const override { return name_; }
    void Compress(const std::string &in, std::string &out) override
    {
        const int size = static_cast<int>(in.size());
        out.resize(static_cast<std::size_t>(LZ4_compressBound(size)));
        const int capacity = static_cast<int>(out.size());
        // Both compressors write the same LZ4 block format, so Decompress needs no level.
        const int written = level_ == 0 ? LZ4_compress_default(in.data(), out.data(), size, capacity)
                                        : LZ4_compress_HC(in.data(), out.data(), size, capacity, level_);
        if (written <= 0) {
            throw std::runtime_error(name_ + ": a block did not compress");
        }
        out.resize(static_cast<std::size_t>(written));
    }
    void Decompress(const std::string &in, std::string &out) override
    {
        const int size =
            LZ4_decompress_safe(in.data(), out.data(), static_cast<int>(in.size()), static_cast<int>(out.size()));
        // A negative result is an error and is tested before the cast, which would turn it into a
        // huge size.
        if (size < 0 || static_cast<std::size_t>(size) != out.size()) {
            throw std::runtime_error(name_ + ": a block did not decompress to its size");
        }
    }

private:
    std::string name_;
    int level_;
};

}  // namespace

// The order is the numbering callers use: 0 to 4 are Zstandard from level -3 to 6, 5 is fast LZ4
// and 6 is LZ4 HC. Each call builds new instances, so a thread can have its own set.
std::vector<std::unique_ptr<BlockCodec>> AllCodecs()
{
    std::vector<std::unique_ptr<BlockCodec>> codecs;
    for (const int level : {-3, -1, 1, 3, 6}) {
        codecs.push_back(std::make_unique<Zstd>(level));
    }
    codecs.push_back(std::make_unique<Lz4>(0));
    codecs.push_back(std::make_unique<Lz4>(LZ4HC_CLEVEL_DEFAULT));
    return codecs;
}

}  // namespace bench
