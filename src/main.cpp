#include <cstdio>

#include "kol/Util.h"

int main() {
    std::printf("wendgate %s\n", std::string(KoL::versionString).c_str());
    return 0;
}
