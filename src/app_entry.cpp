// The process's entry: runs the tool and ends without waiting for workers.
#include "main.h"

#include <cstdlib>

int main(int argc, char** argv) {
    const int status = app_main(argc, argv);
    // Workers are detached and may still be waiting on the window or a
    // browser: the process ends here without running destructors under them.
    // What it printed is already written: app_main drains its lines, and
    // flushes the streams only when no writer is stuck inside one.
    std::_Exit(status);
}
