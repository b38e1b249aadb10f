#pragma once
// The stack, tables, fields and globals, comparisons, protected calls,
// coroutines, loading and dumping chunks, collector control, metatables,
// environments, upvalues and userdata. Each operation is one library call
// unless said otherwise; status codes come back unchanged (0 is success).
//
// Lua code runs only under protected calls. Indexing a value that is not a
// table (getTable, setTable, getField, setField), a failing metamethod, or an
// unsuitable comparison or concatenation makes the library raise an error
// that these operations do not catch: use them only on values whose type was
// tested first.

#include <cstddef>
#include <optional>
#include <string>

#include "lua/LuaTypes.h"

namespace wendgate::lua {

int getTop(LuaStateHandle state);
void setTop(LuaStateHandle state, int index);
// Removes the top n values; 0 removes nothing.
void popValues(LuaStateHandle state, int count);
void pushValueAt(LuaStateHandle state, int index);
void insertAt(LuaStateHandle state, int index);
void removeAt(LuaStateHandle state, int index);
void replaceAt(LuaStateHandle state, int index);
// Pops count values from one thread and pushes them onto another thread of
// the same state, in order.
void moveValues(LuaStateHandle from, LuaStateHandle to, int count);
bool checkStack(LuaStateHandle state, int count);
// Pops count values and pushes their concatenation (0 pushes "").
void concatValues(LuaStateHandle state, int count);

void createTable(LuaStateHandle state, int arraySlots, int otherSlots);
void newTable(LuaStateHandle state);
// Replaces the key on the top by the table's value for it.
void getTable(LuaStateHandle state, int tableIndex);
// Stores the top value under the key below it and pops both.
void setTable(LuaStateHandle state, int tableIndex);
void rawGetAt(LuaStateHandle state, int tableIndex);
void rawSetAt(LuaStateHandle state, int tableIndex);
void rawGetIntAt(LuaStateHandle state, int tableIndex, int n);
void rawSetIntAt(LuaStateHandle state, int tableIndex, int n);
// Names go to the library NUL-terminated: it reads up to the first NUL.
void getField(LuaStateHandle state, int tableIndex, const std::string& name);
void setField(LuaStateHandle state, int tableIndex, const std::string& name);
// A global that is not set reads as nil; setGlobal pops the value.
void getGlobal(LuaStateHandle state, const std::string& name);
void setGlobal(LuaStateHandle state, const std::string& name);
// The same without metamethods: a script that gives the globals table a
// metatable cannot make these raise outside a protected call.
void rawGetGlobal(LuaStateHandle state, const std::string& name);
void rawSetGlobal(LuaStateHandle state, const std::string& name);
// Pops a key; pushes the next key and its value and answers true, or pushes
// nothing at the end and answers false. A walk starts with pushNil.
bool tableNext(LuaStateHandle state, int tableIndex);
// A string's byte count, a table's border, a userdata's block size, else 0.
std::size_t objectLength(LuaStateHandle state, int index);
bool getMetatableAt(LuaStateHandle state, int index);
void setMetatableAt(LuaStateHandle state, int index);
void getEnvironmentAt(LuaStateHandle state, int index);
// 0 when the value takes no environment.
int setEnvironmentAt(LuaStateHandle state, int index);
void* newUserdata(LuaStateHandle state, std::size_t size);
// The upvalue's name; no name (and nothing pushed or popped) when the
// function has no upvalue n.
std::optional<std::string> getUpvalue(LuaStateHandle state, int functionIndex, int n);
std::optional<std::string> setUpvalue(LuaStateHandle state, int functionIndex, int n);
bool valuesEqual(LuaStateHandle state, int index1, int index2);
bool rawEqual(LuaStateHandle state, int index1, int index2);
bool lessThan(LuaStateHandle state, int index1, int index2);

// Calls the function below the top `arguments` values. On status 0 they are
// replaced by `results` values (all of them for multipleResults); otherwise
// by one error value (as the handler at handlerIndex returned it, when that
// is not 0), which is left for the caller to read and pop.
int protectedCall(LuaStateHandle state, int arguments, int results, int handlerIndex);
int callFunction(LuaStateHandle state, int arguments, int results);
// Runs the native function with the pointer as its one argument (a light
// userdata); nothing is left on the stack on success.
int protectedNativeCall(LuaStateHandle state, NativeFunction function, void* pointer);
void registerNativeFunction(LuaStateHandle state, const std::string& name, NativeFunction function);

LuaStateHandle newThread(LuaStateHandle state);
int resumeCoroutine(LuaStateHandle state, int arguments);
// For a native function to return.
int yieldCoroutine(LuaStateHandle state, int results);
int threadStatus(LuaStateHandle state);
// Returns the previous panic function.
NativeFunction setPanicFunction(LuaStateHandle state, NativeFunction function);

// Compiles the source bytes (handed to the library whole, in one block) as a
// chunk of the given name: status 0 with the function pushed, otherwise the
// status (3 syntax error, 4 out of memory) with the message pushed.
int loadChunk(LuaStateHandle state, const std::string& source, const std::string& chunkName);
// Reads the whole file and loads it with the file name as chunk name; throws
// UserError, pushing nothing, when the file cannot be read.
int loadFile(LuaStateHandle state, const std::string& fileName);
// The compiled form of the function on the top (which stays there), exactly.
std::string dumpFunction(LuaStateHandle state);
int collectGarbage(LuaStateHandle state, GCCONTROL command, int data);

}  // namespace wendgate::lua
