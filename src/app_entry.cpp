// The process's entry: runs the tool and ends without waiting for workers.
#include "main.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const int status = app_main(argc, argv);
    // Workers are detached and may still be waiting on the window or a
    // browser: the process ends here without running destructors under them.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
