#pragma once
// The chat state file of the request's character, "chat-<name>.state" in the
// state directory, behind the script host's chat state functions.

#include <string>

#include "base/UtilTypes.h"

namespace wendgate {

std::string chatStateFileName(const KoL::RefType& ref);
// The variable's value read afresh from the file; a missing one is empty.
std::string getChatStateVariable(const KoL::RefType& ref, const std::string& name);
// Stores the variable; concurrent chat jobs lose no change.
void setChatStateVariable(const KoL::RefType& ref, const std::string& name, const std::string& value);

}  // namespace wendgate
