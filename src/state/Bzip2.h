#pragma once
// Whole files as single bzip2 streams, through libbz2, streamed in pieces.

#include <cstddef>
#include <functional>
#include <string_view>

namespace wendgate {

// Fills the buffer with up to `capacity` bytes; 0 at the end.
using ByteSource = std::function<std::size_t(char* buffer, std::size_t capacity)>;
using ByteSink = std::function<void(std::string_view bytes)>;

// The largest piece of compressed output handed to the sink at once.
inline constexpr std::size_t compressedPieceSize = 16376;

// One stream with 900 000-byte blocks, work factor 0 and no verbose output,
// handed to the sink in pieces of at most compressedPieceSize bytes.
void compressBzip2(const ByteSource& source, const ByteSink& sink);

// Decompresses the source, which must hold exactly one complete stream and
// nothing after it; fails otherwise (after handing over what it decoded).
// A sink may throw to stop early.
void decompressBzip2(const ByteSource& source, const ByteSink& sink);

}  // namespace wendgate
