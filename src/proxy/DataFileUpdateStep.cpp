/*
 * Provides an update step that does nothing and returns at once.
 */
#include "proxy/DataFileUpdateStep.h"

namespace wendgate {

void dataFileUpdateStep() {}

}  // namespace wendgate
