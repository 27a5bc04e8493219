#include "platform/browser_places.h"

#include "platform/process.h"

#include <regex>

namespace drv {

std::string version_by_running(const std::string& program) {
    try {
        auto r = proc::run_capture({program, "--version"}, std::chrono::seconds(20));
        static const std::regex version_re(R"((\d+)\.(\d+)\.(\d+)\.(\d+))");
        std::smatch m;
        if (std::regex_search(r.output, m, version_re)) return m.str(0);
    } catch (const proc::SpawnError&) {
    }
    return {};
}

}  // namespace drv
