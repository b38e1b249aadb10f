#pragma once
// What went wrong, in one plain sentence for the player, naming what
// failed: the game server and the network error, the reply that was not
// what was asked for, the file or folder and the system's error. Pages and
// console lines put it on a line of its own before the failure's own text.

#include <exception>
#include <optional>
#include <string>

namespace KoL {

// Nothing for a failure whose own text is all there is to say.
std::optional<std::string> failureCause(const std::exception_ptr& failure);

}  // namespace KoL
