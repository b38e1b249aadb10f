#pragma once
// The start-up data thread's update step for the time being: the reference
// data files and their update are not part of the system yet, so there is
// nothing to bring up to date and the server starts serving at once.

namespace wendgate {

void dataFileUpdateStep();

}  // namespace wendgate
