#pragma once
// The program's entry: the platform set-up, the console, the scripts check,
// the port and the server, with the two closing lines every run ends with.

#include "proxy/ProxyServer.h"

namespace wendgate {

inline constexpr int defaultServerPort = 18481;

// WENDGATE_PORT read as a whole integer; 18481 when unset. Fails with the
// read_e error when the value is not an integer.
int serverPort();

// main's body once the platform is set up: line-buffered standard output,
// the scripts check ("Starting..." or the two warning lines), the port and
// runproxyserver under a handler that prints "mainError: " and the failure;
// then "Done! (main finished)". Returns 0.
int programBody(const ServerParts& parts);

// The parts of the running server: the relaying handlers, the game
// server's connection manager, the data step and the browser launch.
ServerParts standardServerParts();

// What main runs: the platform set-up around the interrupt handling and
// programBody with the standard parts. An interrupt prints
// "mainError: user interrupt" and "Done! (main finished)" and ends the
// process.
int programEntry();

}  // namespace wendgate
