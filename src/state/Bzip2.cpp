/*
 * Pumps bytes from a source callback through libbz2 to a sink callback, one buffer at a time, so
 * memory use does not grow with the file. Both directions run the same loop: refill the input when
 * it is used up, offer an empty output buffer, call the library, hand over what it produced. Once
 * started, the libbz2 stream is ended by a local guard, also when the source or the sink throws.
 */
#include "state/Bzip2.h"

#include <bzlib.h>

#include <string>
#include <vector>

#include "base/Exceptions.h"

namespace wendgate {
namespace {

constexpr std::size_t inputPieceSize = 64 * 1024;

std::string withCode(const std::string& what, int code) { return what + " (bzip2 error " + std::to_string(code) + ")"; }

[[noreturn]] void fail(const std::string& what, int code) { throw KoL::UserError(withCode(what, code)); }

// Hands the stream the next piece of the source once it has used up the
// last; `atEnd` turns true when the source has no more. libbz2 counts in
// unsigned ints; our pieces are far smaller.
void refill(bz_stream& stream, std::vector<char>& buffer, const ByteSource& source, bool& atEnd) {
    // While avail_in is above 0, libbz2 still has to read from this buffer, and a refill would
    // overwrite those bytes.
    if (stream.avail_in != 0 || atEnd) return;
    std::size_t n = source(buffer.data(), buffer.size());
    atEnd = n == 0;
    stream.next_in = buffer.data();
    stream.avail_in = static_cast<unsigned int>(n);
}

void setOutput(bz_stream& stream, std::vector<char>& buffer) {
    stream.next_out = buffer.data();
    stream.avail_out = static_cast<unsigned int>(buffer.size());
}

std::string_view produced(const bz_stream& stream, const std::vector<char>& buffer) {
    // avail_out counts the room left: 65000 of 65536 bytes free means a piece of 536. The view
    // lasts only until the buffer is reused in the next round.
    return {buffer.data(), buffer.size() - stream.avail_out};
}

}  // namespace

void compressBzip2(const ByteSource& source, const ByteSink& sink) {
    bz_stream stream{};
    if (int rc = BZ2_bzCompressInit(&stream, 9, 0, 0); rc != BZ_OK) fail("cannot start compressing", rc);
    struct End {
        bz_stream& s;
        ~End() { BZ2_bzCompressEnd(&s); }
    } end{stream};
    std::vector<char> input(inputPieceSize), output(compressedPieceSize);
    bool atEnd = false;
    while (true) {
        refill(stream, input, source, atEnd);
        setOutput(stream, output);
        // BZ_FINISH is repeated until BZ_STREAM_END, since the rest of the output may need more
        // than one buffer.
        int rc = BZ2_bzCompress(&stream, atEnd ? BZ_FINISH : BZ_RUN);
        if (rc != BZ_RUN_OK && rc != BZ_FINISH_OK && rc != BZ_STREAM_END) fail("compression failed", rc);
        if (auto piece = produced(stream, output); !piece.empty()) sink(piece);
        if (rc == BZ_STREAM_END) return;
    }
}

void decompressBzip2(const ByteSource& source, const ByteSink& sink) {
    bz_stream stream{};
    if (int rc = BZ2_bzDecompressInit(&stream, 0, 0); rc != BZ_OK) fail("cannot start decompressing", rc);
    struct End {
        bz_stream& s;
        ~End() { BZ2_bzDecompressEnd(&s); }
    } end{stream};
    std::vector<char> input(inputPieceSize), output(inputPieceSize);
    bool atEnd = false;
    while (true) {
        refill(stream, input, source, atEnd);
        setOutput(stream, output);
        int rc = BZ2_bzDecompress(&stream);
        auto piece = produced(stream, output);
        if (!piece.empty()) sink(piece);
        if (rc == BZ_STREAM_END) break;
        if (rc != BZ_OK) throw NotABzip2Stream(withCode("not a valid bzip2 stream", rc));
        // Without input and output no further round can make progress. Empty output is part of the
        // test because libbz2 may hold more decoded bytes than one buffer takes.
        if (atEnd && stream.avail_in == 0 && piece.empty())
            throw CutOffBzip2Stream(withCode("the bzip2 stream is incomplete", rc));
    }
    // Bytes after the stream may already sit in the input buffer or still wait in the source, so
    // both are looked at.
    char extra = 0;
    if (stream.avail_in != 0 || (!atEnd && source(&extra, 1) != 0))
        throw NotABzip2Stream("data follows the bzip2 stream");
}

}  // namespace wendgate
