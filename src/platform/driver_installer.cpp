#include "platform/driver_installer.h"

#include "platform/browser_places.h"
#include "platform/digest.h"
#include "platform/http.h"
#include "platform/process.h"
#include "platform/system.h"

#include <nlohmann/json.hpp>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <chrono>
#include <regex>
#include <thread>
#include <sstream>

namespace fs = std::filesystem;

namespace drv {

namespace {

using Kind = InstallerError::Kind;

// Looks a bare name up on PATH; paths are returned as they are.
std::optional<std::string> resolve(const std::string& name) {
    std::error_code ec;
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) {
        if (fs::is_regular_file(sys::u8path(name), ec)) return name;
        return std::nullopt;
    }
    std::stringstream path(sys::env("PATH"));
    std::string dir;
    while (std::getline(path, dir, sys::path_list_separator())) {
        if (dir.empty()) continue;
        fs::path p = sys::u8path(dir) / sys::u8path(name);
        if (fs::is_regular_file(p, ec)) return sys::utf8(p);
    }
    return std::nullopt;
}

std::vector<int> version_parts(const std::string& v) {
    std::vector<int> parts;
    std::stringstream ss(v);
    std::string item;
    while (std::getline(ss, item, '.')) parts.push_back(std::atoi(item.c_str()));
    return parts;
}

std::string major_of(const std::string& v) { return v.substr(0, v.find('.')); }

std::string build_of(const std::string& v) {
    auto p = version_parts(v);
    if (p.size() < 3) return v;
    return std::to_string(p[0]) + "." + std::to_string(p[1]) + "." + std::to_string(p[2]);
}

std::string md5_base64(const std::string& data) {
    try {
        return digest::md5_base64(data);
    } catch (const digest::DigestError& e) {
        throw InstallerError(Kind::Verify, std::string("the archive's MD5: ") + e.what());
    }
}

// The md5 that the storage server publishes in "x-goog-hash: crc32c=…,md5=…".
std::optional<std::string> published_md5(const http::Response& response) {
    for (const auto& value : response.header_values("x-goog-hash")) {
        std::stringstream ss(value);
        std::string item;
        while (std::getline(ss, item, ',')) {
            item.erase(0, item.find_first_not_of(' '));
            if (item.rfind("md5=", 0) == 0) return item.substr(4);
        }
    }
    return std::nullopt;
}

// A folder that is removed with everything in it unless released.
struct TempDir {
    fs::path path;
    explicit TempDir(const fs::path& parent) {
        std::random_device rd;
        for (int i = 0; i < 100; ++i) {
            fs::path p = parent / (".partial-" + std::to_string(rd()));
            std::error_code ec;
            if (fs::create_directory(p, ec)) {
                path = p;
                return;
            }
        }
        throw InstallerError(Kind::Cache, "cannot create a folder in " + sys::utf8(parent));
    }
    ~TempDir() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

struct ZipArchive {
    zip_t* z = nullptr;
    ~ZipArchive() {
        if (z) zip_discard(z);
    }
};

struct ZipFile {
    zip_file_t* f = nullptr;
    ~ZipFile() {
        if (f) zip_fclose(f);
    }
};

// A cached driver is used only when it runs and says it is the version its
// folder is named after; anything else (a truncated file, a folder renamed
// by hand, a driver that no longer starts) is removed, so it is fetched anew.
std::optional<std::string> cached_driver(const InstallerConfig& config, const std::string& browser_version) {
    std::error_code ec;
    const fs::path cache = sys::u8path(config.cache_dir);
    if (config.cache_dir.empty() || !fs::is_directory(cache, ec)) return std::nullopt;
    std::vector<std::string> versions;
    for (const auto& entry : fs::directory_iterator(cache, ec)) {
        const std::string name = sys::utf8(entry.path().filename());
        if (name.rfind(".partial-", 0) == 0) continue;
        if (major_of(name) == major_of(browser_version) && fs::is_regular_file(entry.path() / driver_file_name(), ec))
            versions.push_back(name);
    }
    // The exact version first, then the newest of the same major version.
    std::sort(versions.begin(), versions.end(), [&](const auto& a, const auto& b) {
        if ((a == browser_version) != (b == browser_version)) return a == browser_version;
        return version_parts(a) > version_parts(b);
    });
    for (const auto& version : versions) {
        const fs::path folder = cache / sys::u8path(version);
        const std::string path = sys::utf8(folder / driver_file_name());
        if (program_version(path) == version) return path;
        fs::remove_all(folder, ec);
    }
    return std::nullopt;
}

// Download folders that an interrupted install left behind. Only old ones
// go: a young one may be another instance's install in progress.
void remove_stale_partials(const InstallerConfig& config) {
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (const auto& entry : fs::directory_iterator(sys::u8path(config.cache_dir), ec)) {
        if (sys::utf8(entry.path().filename()).rfind(".partial-", 0) != 0) continue;
        const auto written = fs::last_write_time(entry.path(), ec);
        if (!ec && now - written > std::chrono::hours(1)) fs::remove_all(entry.path(), ec);
    }
}

struct Download {
    std::string version;
    std::string url;
};

Download choose_download(const nlohmann::json& index, const InstallerConfig& config, const std::string& browser_version) {
    std::vector<Download> candidates;
    if (index.is_object() && index.contains("versions") && index["versions"].is_array()) {
        for (const auto& v : index["versions"]) {
            if (!v.is_object() || !v.contains("version") || !v["version"].is_string()) continue;
            const auto& downloads = v.value("downloads", nlohmann::json::object());
            if (!downloads.is_object() || !downloads.contains("chromedriver")) continue;
            for (const auto& d : downloads["chromedriver"]) {
                if (d.is_object() && d.value("platform", "") == config.platform && d.contains("url") &&
                    d["url"].is_string())
                    candidates.push_back({v["version"].get<std::string>(), d["url"].get<std::string>()});
            }
        }
    }
    auto best = [&](auto&& same) -> std::optional<Download> {
        std::optional<Download> pick;
        for (const auto& c : candidates)
            if (same(c.version) && (!pick || version_parts(c.version) > version_parts(pick->version))) pick = c;
        return pick;
    };
    if (auto d = best([&](const std::string& v) { return v == browser_version; })) return *d;
    if (auto d = best([&](const std::string& v) { return build_of(v) == build_of(browser_version); })) return *d;
    if (auto d = best([&](const std::string& v) { return major_of(v) == major_of(browser_version); })) return *d;
    throw InstallerError(Kind::NoMatch, "the distribution has no driver for browser version " + browser_version +
                                            " on " + config.platform);
}

http::Response fetch(http::Client& client, const std::string& url) {
    if (url.rfind("https://", 0) != 0) throw InstallerError(Kind::Download, "refusing a download that is not HTTPS: " + url);
    http::Request req;
    req.url = url;
    req.timeout = std::chrono::minutes(10);
    http::Response r;
    try {
        r = client.send(req);
    } catch (const http::TransportError& e) {
        throw InstallerError(e.tls_failed() ? Kind::Tls : Kind::Download, "download failed: " + url + ": " + e.what());
    }
    if (r.status != 200)
        throw InstallerError(Kind::Download, "download failed: " + url + ": HTTP " + std::to_string(r.status));
    return r;
}

// Writes the driver entry of the archive into `dir`; refuses the archive
// when any entry would land outside the folder.
fs::path extract_driver(const std::string& archive, const fs::path& dir) {
    // Read from memory: no file name has to cross into the library, which
    // reads names in its own way on each system.
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
    ZipArchive za;
    if (source) {
        za.z = zip_open_from_source(source, ZIP_RDONLY, &error);
        if (!za.z) zip_source_free(source);
    }
    zip_error_fini(&error);
    if (!za.z) throw InstallerError(Kind::Archive, "the downloaded archive cannot be opened");
    const zip_int64_t n = zip_get_num_entries(za.z, 0);
    zip_int64_t driver_index = -1;
    for (zip_int64_t i = 0; i < n; ++i) {
        const char* name = zip_get_name(za.z, static_cast<zip_uint64_t>(i), 0);
        if (!name || !archive_path_is_safe(name))
            throw InstallerError(Kind::Archive, std::string("the archive holds an unsafe path: ") + (name ? name : "?"));
        if (sys::u8path(name).filename() == driver_file_name() && driver_index < 0) driver_index = i;
    }
    if (driver_index < 0) throw InstallerError(Kind::Archive, "the archive holds no driver");

    const fs::path target = dir / driver_file_name();
    ZipFile zf;
    zf.f = zip_fopen_index(za.z, static_cast<zip_uint64_t>(driver_index), 0);
    if (!zf.f) throw InstallerError(Kind::Archive, "the driver entry cannot be read");
    std::ofstream out(target, std::ios::binary);
    char buf[65536];
    zip_int64_t got;
    while ((got = zip_fread(zf.f, buf, sizeof buf)) > 0) out.write(buf, static_cast<std::streamsize>(got));
    if (got < 0) throw InstallerError(Kind::Archive, "the driver entry is damaged");
    out.close();
    if (!out) throw InstallerError(Kind::Cache, "cannot write " + sys::utf8(target));
    std::error_code ec;
    fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec,
                    ec);
    if (ec) throw InstallerError(Kind::Cache, "cannot make the driver executable: " + ec.message());
    return target;
}

}  // namespace

bool archive_path_is_safe(const std::string& entry_name) {
    if (entry_name.empty() || entry_name.front() == '/' || entry_name.front() == '\\') return false;
    if (entry_name.find('\\') != std::string::npos || entry_name.find(':') != std::string::npos) return false;
    std::stringstream ss(entry_name);
    std::string part;
    while (std::getline(ss, part, '/'))
        if (part == "..") return false;
    return true;
}

InstallerConfig default_config() {
    InstallerConfig c;
    c.distribution_url = "https://googlechromelabs.github.io/chrome-for-testing";
    const UsualPlaces places = usual_places();
    c.browser_candidates = places.browser_candidates;
    c.driver_candidates = places.driver_candidates;
    c.platform = places.platform;
    c.cache_dir = sys::utf8(sys::u8path(sys::user_cache_dir()) / "osvenka" / "chromedriver");
    return c;
}

std::optional<BrowserInfo> find_browser(const InstallerConfig& config) {
    for (const auto& candidate : config.browser_candidates) {
        auto path = resolve(candidate);
        if (!path) continue;
        std::string version = program_version(*path);
        if (!version.empty()) return BrowserInfo{*path, version};
    }
    return std::nullopt;
}

DriverInfo ensure_driver(const InstallerConfig& config, const BrowserInfo& browser) {
    // A driver already on the machine, matching exactly, is the best choice;
    // one of the same major version is the next best.
    std::optional<DriverInfo> same_major;
    for (const auto& candidate : config.driver_candidates) {
        auto path = resolve(candidate);
        if (!path) continue;
        const std::string version = program_version(*path);
        if (version == browser.version) return DriverInfo{*path, version, false};
        if (!version.empty() && major_of(version) == major_of(browser.version) && !same_major)
            same_major = DriverInfo{*path, version, false};
    }
    if (same_major) return *same_major;
    if (auto cached = cached_driver(config, browser.version))
        return DriverInfo{*cached, sys::utf8(sys::u8path(*cached).parent_path().filename()), false};

    http::ClientOptions options;
    options.ca_bundle = config.ca_bundle;
    options.max_body = 256u * 1024u * 1024u;
    options.proxy_from_environment = true;
    http::Client client(options);
    const http::Response index_reply = fetch(client, config.distribution_url + "/known-good-versions-with-downloads.json");
    nlohmann::json index = nlohmann::json::parse(index_reply.body, nullptr, false);
    if (index.is_discarded()) throw InstallerError(Kind::Download, "the distribution's version list is not JSON");
    Download pick;
    try {
        pick = choose_download(index, config, browser.version);
    } catch (const nlohmann::json::exception& e) {
        // A list of another shape than the one we know is the distribution's
        // fault, not a reason to end the program.
        throw InstallerError(Kind::Download, std::string("the distribution's version list has an unknown shape: ") + e.what());
    }
    // Compiled once: two installs at once would otherwise each compile it,
    // and the library's character tables fill a cache they share.
    static const std::regex version_shape(R"(\d+(\.\d+)*)");
    if (!std::regex_match(pick.version, version_shape))
        throw InstallerError(Kind::Download, "the distribution lists a malformed version");

    const http::Response archive = fetch(client, pick.url);
    const auto expected = published_md5(archive);
    if (!expected) throw InstallerError(Kind::Verify, "the download publishes no hash to check it against: " + pick.url);
    if (md5_base64(archive.body) != *expected)
        throw InstallerError(Kind::Verify, "the downloaded driver does not match its published hash: " + pick.url);

    std::error_code ec;
    fs::create_directories(sys::u8path(config.cache_dir), ec);
    if (ec) throw InstallerError(Kind::Cache, "cannot create " + config.cache_dir + ": " + ec.message());
    remove_stale_partials(config);
    TempDir tmp(sys::u8path(config.cache_dir));
    extract_driver(archive.body, tmp.path);

    // The finished folder appears in one step, so an interrupted fetch
    // never leaves a half-written driver where later runs would find it.
    const fs::path final_dir = sys::u8path(config.cache_dir) / sys::u8path(pick.version);
    const std::string final_path = sys::utf8(final_dir / driver_file_name());
    // Security software scans a new program before it lets go of it: the
    // move is tried again for a few seconds before it counts as failed.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    for (;;) {
        fs::remove(final_dir, ec);  // only an empty leftover can be removed this way
        fs::rename(tmp.path, final_dir, ec);
        if (!ec) break;
        // Another instance of the program may have put the same driver
        // there first; its copy serves as well as ours.
        if (program_version(final_path) == pick.version) return DriverInfo{final_path, pick.version, true};
        if (std::chrono::steady_clock::now() >= give_up)
            throw InstallerError(Kind::Cache, "cannot move the driver into " + sys::utf8(final_dir) + ": " + ec.message());
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    tmp.path.clear();
    return DriverInfo{final_path, pick.version, true};
}

}  // namespace drv
