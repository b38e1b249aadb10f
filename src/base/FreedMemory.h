#pragma once
// Giving memory that was freed back to the system.

namespace KoL {

// The allocator keeps freed memory for later use, in every thread's arena;
// after a burst (a backlog of page rows written, sessions closed) that
// memory would stay with the process. Takes a moment: call it when a burst
// is over, not per item.
void releaseFreedMemory();

}  // namespace KoL
