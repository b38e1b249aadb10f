/*
 * Hands unused heap memory back through glibc's malloc_trim, keeping no padding.
 */
#include "base/FreedMemory.h"

#include <malloc.h>

namespace KoL {

void releaseFreedMemory() { malloc_trim(0); }

}  // namespace KoL
