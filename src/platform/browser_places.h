// Where a system usually keeps Chrome and its driver, and how a program's
// version is read there without starting a browser window.
#pragma once

#include <string>
#include <vector>

namespace drv {

struct UsualPlaces {
    std::vector<std::string> browser_candidates;  // names (looked up on PATH) or paths, best first
    std::vector<std::string> driver_candidates;
    std::string platform;                         // the distribution's name for this system
};

UsualPlaces usual_places();

// The driver's file name, on disk and in the distribution's archive.
const char* driver_file_name();

// Runs "<program> --version" and returns the first dotted version in its
// output, or an empty text.
std::string version_by_running(const std::string& program);

// Declared with the installer: program_version(), which asks the file's
// version resource first where the system keeps one.

}  // namespace drv
