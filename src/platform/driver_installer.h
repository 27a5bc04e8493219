// Finds the installed Chrome (or Chromium) and a driver that matches it:
// one already on the machine, one cached earlier, or one fetched from the
// browser maker's "Chrome for Testing" distribution and verified against
// the hash that the distribution's storage publishes before it is used.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace drv {

struct InstallerError : std::runtime_error {
    enum class Kind {
        NoBrowser,    // no Chrome or Chromium found
        NoMatch,      // no driver for this browser version, here or for download
        Download,     // the distribution could not be reached or answered badly
        Tls,          // its encrypted connection could not be trusted (an inspecting proxy)
        Verify,       // the archive does not match its published hash
        Archive,      // the archive is unreadable or holds unsafe paths
        Cache,        // the cache folder cannot be written
    };
    Kind kind;
    InstallerError(Kind k, const std::string& what) : std::runtime_error(what), kind(k) {}
};

struct InstallerConfig {
    std::vector<std::string> browser_candidates;  // names (looked up on PATH) or paths
    std::vector<std::string> driver_candidates;   // likewise
    std::string cache_dir;                        // where fetched drivers are kept
    std::string distribution_url;                 // JSON endpoints of the distribution
    std::string ca_bundle;                        // empty: the system's certificates
    std::string platform;                         // the distribution's platform name
};

// The places and names usual on this operating system, the user's cache
// folder and the public distribution.
InstallerConfig default_config();

struct BrowserInfo {
    std::string path;
    std::string version;  // e.g. "156.0.8078.149"
};

struct DriverInfo {
    std::string path;
    std::string version;
    bool fetched = false;  // true when this call downloaded it
};

// The first program of the candidates that runs and reports a version.
std::optional<BrowserInfo> find_browser(const InstallerConfig& config);

// The version of a program: from its version resource where the system
// keeps one (so that a browser need not be started), else the first dotted
// version that "<program> --version" prints; empty when neither tells.
std::string program_version(const std::string& program);

// A driver whose major version matches the browser's. Throws InstallerError.
DriverInfo ensure_driver(const InstallerConfig& config, const BrowserInfo& browser);

// True when the entry name stays inside the folder it is extracted to.
bool archive_path_is_safe(const std::string& entry_name);

}  // namespace drv
