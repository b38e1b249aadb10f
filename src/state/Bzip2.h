#pragma once
// Whole files as single bzip2 streams, through libbz2, streamed in pieces.

#include <cstddef>
#include <functional>
#include <string_view>

#include "base/Exceptions.h"

namespace wendgate {

// The source holds no single complete bzip2 stream: other data, or more.
class NotABzip2Stream : public KoL::UserError {
public:
    using UserError::UserError;
};
// The source ends before its stream does (a file cut off); what it held up
// to there was handed over.
class CutOffBzip2Stream : public NotABzip2Stream {
public:
    using NotABzip2Stream::NotABzip2Stream;
};

// Fills the buffer with up to `capacity` bytes; 0 at the end.
using ByteSource = std::function<std::size_t(char* buffer, std::size_t capacity)>;
using ByteSink = std::function<void(std::string_view bytes)>;

// The largest piece of compressed output handed to the sink at once.
inline constexpr std::size_t compressedPieceSize = 16376;

// One stream with 900 000-byte blocks, work factor 0 and no verbose output,
// handed to the sink in pieces of at most compressedPieceSize bytes.
void compressBzip2(const ByteSource& source, const ByteSink& sink);

// Decompresses the source, which must hold exactly one complete stream and
// nothing after it; fails otherwise (after handing over what it decoded),
// with a NotABzip2Stream. A sink may throw to stop early.
void decompressBzip2(const ByteSource& source, const ByteSink& sink);

}  // namespace wendgate
