/*
 * Passes the command line to programEntry, whose result becomes the exit status.
 */
#include "proxy/ProgramEntry.h"

int main(int argc, char** argv) { return wendgate::programEntry(argc, argv); }
