#pragma once
// The reference data files under "cache/data/": brought up to date by their
// update policy, one run at a time in the whole process.

namespace wendgate {

// Prints its progress lines; a failed download is reported and recorded in
// the update stamp, and only a stamp that cannot be read or written raises.
void updateDataFiles();

}  // namespace wendgate
