#pragma once
// A private working directory with a "scripts" folder, and a request
// context whose session has a state cell and an empty Lua state cache, for
// running scripts. The text-log lines the scripts' runs queue are kept on
// the context's channel until the test asks for them.

#include <cstddef>
#include <string>
#include <vector>

#include "base/UtilTypes.h"
#include "support/TempDir.h"

namespace testsupport {

class ScriptSession {
public:
    ScriptSession();
    ~ScriptSession();
    ScriptSession(const ScriptSession&) = delete;
    ScriptSession& operator=(const ScriptSession&) = delete;

    // The context of a page request whose state was loaded.
    KoL::RefType ref;
    KoL::SessionDataType& session() { return *ref.otherStuff.sessionData; }
    // The same request with its state not loaded.
    KoL::RefType withoutState() const;

    // Writes "scripts/<name>".
    void writeScript(const std::string& name, const std::string& source) const;
    std::string path(const std::string& name) const { return dir_.file(name); }

    // Runs the log actions queued so far and returns every line of the
    // named log file written yet.
    std::vector<std::string> logLines(const std::string& fileName);
    // Drops the queued log actions unrun.
    void discardLogs();

    std::size_t cachedStates() const;
    // Empties the cache as the state loader does.
    void replaceCache();

private:
    TempDir dir_;
    std::string previousDirectory_;
};

}  // namespace testsupport
