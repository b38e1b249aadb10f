#pragma once

#include <string>

namespace wendgate {

// Replaces the target file with the contents and one line feed: written to a
// new owner-only temporary file in the directory ("temp-file<n>.tmp"),
// flushed to disk, then renamed over the target, so readers see the old or
// the new contents, never a part. The temporary file is removed when a step
// fails.
void writeFileViaTemp(const std::string& targetPath, const std::string& directory, const std::string& contents);
// The same replacement with the contents exactly as given, no line feed
// added (cache files, whose readers accept nothing after the value).
void replaceFileWith(const std::string& targetPath, const std::string& directory, const std::string& contents);

}  // namespace wendgate
