#pragma once
// The orderly stop: what the text-log writer and the database actors hold
// when the program is told to stop is written before it ends.

#include <chrono>
#include <vector>

#include "base/UtilTypes.h"
#include "proxy/DatabaseRunners.h"

namespace wendgate {

// The queues a stop waits for: the log writer's channel and the actors of
// every database opened so far.
struct QueuesToDrain {
    KoL::LogChannel logWriterChannel;
    std::vector<DatabaseTable> databaseTables;
};

// Queues a marker behind what each queue holds now and waits until every
// marker has run, at most `limit` in all (a full queue included). True when
// all of them ran. The log writer writes the lines queued before an action
// that is not a line before it runs that action, and an actor fills a
// completion only once the work before it is done, so a marker that ran
// means its queue is written. Work queued after the markers is not waited
// for. Past the limit, one line for each actor whose marker has not run
// says how many writes it still holds, which are lost when the program ends
// (an actor keeps trying writes that a database another program holds keeps
// out, so such a database stops the drain).
bool drainQueues(const QueuesToDrain& queues, std::chrono::milliseconds limit);

}  // namespace wendgate
