#include "proxy/ProgramEntry.h"

int main() { return wendgate::programEntry(); }
