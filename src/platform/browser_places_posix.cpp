/*
 * Supplies the macOS and Linux side of the browser lookup: candidate names and paths, the driver's
 * file name, and versions read by running the program. The candidates are fixed lists, and nothing
 * here checks that they exist.
 */
#include "platform/browser_places.h"
#include "platform/driver_installer.h"

namespace drv {

UsualPlaces usual_places() {
    UsualPlaces p;
#if defined(__APPLE__)
    p.browser_candidates = {"/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
                            "/Applications/Chromium.app/Contents/MacOS/Chromium"};
    p.driver_candidates = {"chromedriver", "/opt/homebrew/bin/chromedriver", "/usr/local/bin/chromedriver"};
#if defined(__aarch64__)
    // Chosen when the tool is compiled, so it follows the build's processor type, not the machine
    // it later runs on.
    p.platform = "mac-arm64";
#else
    p.platform = "mac-x64";
#endif
#else
    p.browser_candidates = {"google-chrome", "google-chrome-stable", "chromium", "chromium-browser",
                            "/opt/google/chrome/chrome", "/usr/bin/chromium"};
    p.driver_candidates = {"chromedriver", "/usr/bin/chromedriver", "/usr/lib/chromium/chromedriver",
                           "/usr/local/bin/chromedriver"};
    // Every system other than macOS that builds this code gets this name, whatever its processor.
    p.platform = "linux64";
#endif
    return p;
}

const char* driver_file_name() { return "chromedriver"; }

// Chrome and its driver print their versions and end, without a window.
std::string program_version(const std::string& program) { return version_by_running(program); }

}  // namespace drv
