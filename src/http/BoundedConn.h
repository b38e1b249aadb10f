#pragma once
// A connection whose reads stop at a byte budget, so that a reply from a
// host that sends without end (an endless line, a huge declared length, a
// body that never stops) fails instead of filling memory.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/ConnFunctions.h"
#include "http/ConnectionFailure.h"

namespace KoL {

class BoundedConn : public ConnFunctionsBundle {
public:
    // Reads at most `budget` bytes of the inner connection in all.
    BoundedConn(ConnFunctionsBundle& inner, std::int64_t budget) : inner_(inner), left_(budget), budget_(budget) {}

    // Fails at once when n passes what is left of the budget.
    std::string connGetBlock(std::int64_t n) override;
    // Read a byte at a time, so a line never runs past the budget.
    std::string connGetLine() override;
    void connPut(std::string_view text) override { inner_.connPut(text); }
    void connFlush() override { inner_.connFlush(); }
    std::string connGetContents() override;

private:
    [[noreturn]] void overBudget() const;

    ConnFunctionsBundle& inner_;
    std::int64_t left_;
    std::int64_t budget_;
};

// readResponse (retries allowed, the body already sent with the head),
// through a BoundedConn when a limit is given.
ResponseResult readResponseWithin(ConnFunctionsBundle& conn, std::optional<std::int64_t> limit,
                                  const HttpRequest& request);

}  // namespace KoL
