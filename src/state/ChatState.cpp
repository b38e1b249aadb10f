/*
 * Keeps chat variables as a map in a file: a read loads the whole map again, a store changes it
 * through modifyMapFile, and nothing is cached here.
 */
#include "state/ChatState.h"

#include "kol/Api.h"
#include "state/CharacterFiles.h"
#include "state/StateFiles.h"

namespace wendgate {

// The inner call picks the std::string overload, which throws on an unfit name.
std::string chatStateFileName(const KoL::RefType& ref) { return chatStateFileName(KoL::getApiInfo(ref).apiCharName()); }

std::string getChatStateVariable(const KoL::RefType& ref, const std::string& name) {
    KoL::StateMap map = readMapFromFile(chatStateFileName(ref));
    auto found = map.find(name);
    return found == map.end() ? std::string() : found->second;
}

void setChatStateVariable(const KoL::RefType& ref, const std::string& name, const std::string& value) {
    modifyMapFile(chatStateFileName(ref), [&](KoL::StateMap& map) { map.insert_or_assign(name, value); });
}

}  // namespace wendgate
