/*
 * Runs the driver installer end to end against a local HTTPS server that plays the download site,
 * with shell scripts standing in for the browser and the driver. The fixture makes a certificate,
 * two archives and the server, and config() points the installer at them. A test picks what the
 * server sends by setting fixture members before it calls ensure_driver(), because the handlers
 * read them on server threads when a request arrives. Results are judged from the returned driver,
 * the request counters and a listing of the cache folder. The closing tests put a recording proxy
 * in the environment and check which traffic reaches it.
 */
#include "platform/driver_installer.h"
#include "platform/process.h"
#include "platform/webdriver.h"
#include "connect_proxy.h"
#include "temp_dir.h"
#include "case_name.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <ostream>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The fake browser, the fake driver and one entry of the served version list share this value. The
// list also holds 156.0.8078.100, which differs in the last number alone, so a match on the
// leading parts is not enough to pass.
const char* const browser_version = "156.0.8078.149";

// Reads through streambuf iterators in binary mode, so whitespace and zero bytes in an archive
// survive. A file that cannot be opened gives an empty string, not an error.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_script(const fs::path& p, const std::string& body) {
    fs::create_directories(p.parent_path());
    // The stream is a temporary, closed at the end of this statement. The script is therefore
    // complete on disk, and no longer open for writing, before it is made executable and run.
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
}

// Builds the archive on disk and returns its bytes, which the server sends and hashes from memory.
// ZIP_TRUNCATE drops whatever an existing file at that path held.
std::string make_zip(const fs::path& where, const std::vector<std::pair<std::string, std::string>>& entries) {
    int err = 0;
    zip_t* z = zip_open(where.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    for (const auto& [name, data] : entries) {
        // The final 0 leaves the buffer with the caller. libzip reads it as late as zip_close(),
        // so the strings in entries have to live until then; the reference parameter ensures that.
        zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
        zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE);
    }
    // The archive is written out here, so reading the file back has to come after this call.
    zip_close(z);
    return slurp(where);
}

std::string md5_b64(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
    // Base64 turns each started group of 3 bytes into 4 characters: an MD5 digest of 16 bytes
    // gives 4 * ((16 + 2) / 3) = 24. EVP_EncodeBlock() also writes a closing zero byte, which
    // lands on the string's own terminator, and returns the 24 that resize() keeps.
    std::string out(4 * ((len + 2) / 3), '\0');
    out.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest, static_cast<int>(len))));
    return out;
}

// Tampered sends the good archive with a hash that does not match it, and NoHash sends it without
// the hash header. Escaping sends an archive with a path that climbs out of its folder but with a
// correct hash, so that the path has to be the reason for refusing it.
enum class Served { Good, Tampered, Escaping, NoHash };

// The distribution, served over HTTPS with a certificate made for the test.
class InstallerTest : public ::testing::Test {
protected:
    // Declared first because dir is initialised from it, and members are set up in declaration
    // order. It is also destroyed last, after the server and the threads that use the folder.
    testenv::TempDir temp{"installer"};
    const fs::path dir = temp.path;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;
    // Counts version list and archive requests together, so 0 means the installer did not ask the
    // server for anything. It is atomic because handlers run on server threads while the test
    // reads it.
    std::atomic<int> requests{0};
    std::atomic<int> archive_requests{0};
    // An archive is served only once this many have been asked for: the
    // installs that asked are all downloading at the same time.
    int archives_served_together = 1;
    std::mutex archive_mutex;
    std::condition_variable archive_asked;
    Served served = Served::Good;
    std::string good_zip, evil_zip;

    void SetUp() override {
        // The certificate is self-signed, so the same cert.pem serves as the server's certificate
        // and as the bundle the client trusts. The address goes into subjectAltName because
        // clients check an IP address there, and -nodes leaves the key without a passphrase for
        // the server to load.
        const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                                "-addext subjectAltName=IP:127.0.0.1 -keyout " +
                                (dir / "key.pem").string() + " -out " + (dir / "cert.pem").string() +
                                " >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << "openssl is needed to make the test certificate";

        // The words around the number make the installer pick the version out of a longer line.
        write_script(dir / "bin/chrome", std::string("echo 'Chromium ") + browser_version + " built on Debian'");
        // A driver that leaves a mark whenever it runs: one that was never
        // verified must never have run.
        const std::string driver = "#!/bin/sh\ntouch '" + (dir / "driver-ran").string() + "'\necho 'ChromeDriver " +
                                   browser_version + " (fetched)'\n";
        // The licence file is there to be left out: the tests expect the cache to hold the driver
        // alone.
        good_zip = make_zip(dir / "good.zip", {{"chromedriver-linux64/LICENSE.chromedriver", "license"},
                                               {"chromedriver-linux64/chromedriver", driver}});
        // The first entry is the same working driver, so the second is the sole reason to refuse
        // this archive. From an unpacking folder X, its path goes down one level and up two, and
        // would land beside X.
        evil_zip = make_zip(dir / "evil.zip", {{"chromedriver-linux64/chromedriver", driver},
                                               {"chromedriver-linux64/../../escaped", "gotcha"}});

        server = std::make_unique<httplib::SSLServer>((dir / "cert.pem").c_str(), (dir / "key.pem").c_str());
        // The port is read when a request comes in, since this handler is registered before the
        // server has one. Each version lists mac-x64 ahead of linux64, so an installer that took
        // the first download without comparing platforms would ask for mac.zip, which has no route
        // here.
        server->Get("/cft/known-good-versions-with-downloads.json", [this](const auto&, httplib::Response& res) {
            ++requests;
            std::string versions;
            for (const char* v : {"155.0.7000.1", "156.0.8078.100", browser_version, "157.0.1.2"}) {
                if (!versions.empty()) versions += ",";
                const std::string base = "https://127.0.0.1:" + std::to_string(port) + "/dl/" + v;
                versions += std::string(R"({"version":")") + v + R"(","downloads":{"chromedriver":[)" +
                            R"({"platform":"mac-x64","url":")" + base + R"(/mac.zip"},)" +
                            R"({"platform":"linux64","url":")" + base + R"(/chromedriver-linux64.zip"}]}})";
            }
            res.set_content(R"({"timestamp":"x","versions":[)" + versions + "]}", "application/json");
        });
        // The bracketed part of the pattern captures the version asked for, which the handler
        // compares with the browser's.
        server->Get(R"(/dl/([\d.]+)/chromedriver-linux64.zip)", [this](const httplib::Request& req, httplib::Response& res) {
            ++requests;
            {
                std::unique_lock lock(archive_mutex);
                ++archive_requests;
                archive_asked.notify_all();
                // Waiting releases the mutex, which lets the next request in to raise the count.
                // With the default of 1 the condition holds at once; with 2 the first request
                // sleeps at count 1 until the second makes it 2 and wakes it. After 30 seconds the
                // archive is sent regardless, so a missing second request shows up as a failed
                // count and not as a hang.
                archive_asked.wait_for(lock, std::chrono::seconds(30),
                                       [this] { return archive_requests >= archives_served_together; });
            }
            // This happens during the download, so the folder turns up after the installer has
            // started fetching and before it can put the driver in place.
            if (held_for.count() > 0) {
                // Something holds the cache folder's place a while, as
                // security software holds a program it scans.
                const fs::path place = dir / "cache" / browser_version;
                fs::create_directories(place);
                // A file inside makes the folder non-empty, and a rename cannot replace a
                // non-empty folder.
                std::ofstream(place / "being-scanned") << "x";
                // The path and the delay are copied into the thread, which outlives this handler
                // call. Assigning to a std::thread that is still joinable ends the process, so a
                // test that sets held_for must cause a single archive request.
                holder = std::thread([place, wait = held_for] {
                    std::this_thread::sleep_for(wait);
                    fs::remove_all(place);
                });
            }
            EXPECT_EQ(req.matches[1].str(), browser_version) << "the exact version must be preferred";
            const std::string& body = served == Served::Escaping ? evil_zip : good_zip;
            std::string hash = md5_b64(body);
            // The archive itself stays intact and would unpack, so nothing but the hash comparison
            // can catch this case.
            if (served == Served::Tampered) hash = md5_b64(body + "x");
            // The MD5 follows another hash in the same header, so the installer has to find it by
            // its name and not by its position.
            if (served != Served::NoHash) res.set_header("x-goog-hash", "crc32c=AAAAAA==,md5=" + hash);
            res.set_content(body, "application/zip");
        });
        // Binding comes before the thread starts, so the port is known to config() and to the
        // handlers by the time a request can arrive. The loop below then waits until the server is
        // really accepting.
        port = server->bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server->listen_after_bind(); });
        while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    void TearDown() override {
        // stop() makes the listening call return, which lets the join finish. The holder is joined
        // after that because a handler is what starts it, and both joins come before the temporary
        // folder goes away.
        server->stop();
        thread.join();
        if (holder.joinable()) holder.join();
    }
    // Zero means nothing holds the place. A test sets it before it calls ensure_driver().
    std::chrono::milliseconds held_for{0};
    std::thread holder;

    // Needs the port, so it is usable only after SetUp(). The first browser candidate does not
    // exist, which makes the search go on to the second. The cache folder is named but not
    // created.
    drv::InstallerConfig config() const {
        drv::InstallerConfig c;
        c.browser_candidates = {"/nonexistent/chrome", (dir / "bin/chrome").string()};
        c.cache_dir = (dir / "cache").string();
        c.distribution_url = "https://127.0.0.1:" + std::to_string(port) + "/cft";
        c.ca_bundle = (dir / "cert.pem").string();
        c.platform = "linux64";
        return c;
    }

    // Lists folders as well as files, relative to the cache, so a leftover partial folder would
    // show up too. A parent comes before its contents, but the order of siblings is not fixed;
    // exact comparisons work because the expected tree is a single folder with one file. A missing
    // cache gives an empty list.
    std::vector<std::string> cache_entries() const {
        std::vector<std::string> out;
        std::error_code ec;
        if (fs::exists(dir / "cache"))
            for (const auto& e : fs::recursive_directory_iterator(dir / "cache", ec))
                out.push_back(fs::relative(e.path(), dir / "cache").string());
        return out;
    }
};

TEST_F(InstallerTest, FindsTheBrowserAndItsVersion) {
    const auto browser = drv::find_browser(config());
    ASSERT_TRUE(browser);
    EXPECT_EQ(browser->path, (dir / "bin/chrome").string());
    EXPECT_EQ(browser->version, browser_version);
}

TEST_F(InstallerTest, PrefersAMatchingDriverOnTheMachine) {
    auto c = config();
    // The outdated driver is listed first, so choosing by position instead of version would return
    // the wrong path.
    write_script(dir / "bin/old/chromedriver", "echo 'ChromeDriver 150.0.1.1 (old)'");
    write_script(dir / "bin/chromedriver", std::string("echo 'ChromeDriver ") + browser_version + "'");
    c.driver_candidates = {(dir / "bin/old/chromedriver").string(), (dir / "bin/chromedriver").string()};
    const auto d = drv::ensure_driver(c, *drv::find_browser(c));
    EXPECT_EQ(d.path, (dir / "bin/chromedriver").string());
    EXPECT_FALSE(d.fetched);
    EXPECT_EQ(requests, 0);
}

TEST_F(InstallerTest, FetchesVerifiesCachesAndReuses) {
    auto c = config();
    write_script(dir / "bin/old/chromedriver", "echo 'ChromeDriver 150.0.1.1 (old)'");
    c.driver_candidates = {(dir / "bin/old/chromedriver").string()};
    const auto first = drv::ensure_driver(c, *drv::find_browser(c));
    EXPECT_TRUE(first.fetched);
    EXPECT_EQ(first.path, (dir / "cache" / browser_version / "chromedriver").string());
    EXPECT_EQ(drv::program_version(first.path), browser_version) << "the cached driver runs";
    // Comparing the whole listing also shows that the licence file and the temporary folders of
    // the install are gone.
    EXPECT_EQ(cache_entries(), (std::vector<std::string>{std::string(browser_version),
                                                         std::string(browser_version) + "/chromedriver"}));
    // Remembers the count instead of expecting a fixed number, so the test does not depend on how
    // many requests a fetch takes. The second call must leave it unchanged, version list included.
    const int after_fetch = requests;

    const auto second = drv::ensure_driver(c, *drv::find_browser(c));
    EXPECT_FALSE(second.fetched);
    EXPECT_EQ(second.path, first.path);
    EXPECT_EQ(requests, after_fetch);
}

TEST_F(InstallerTest, APlaceHeldForAMomentIsWaitedFor) {
    held_for = std::chrono::milliseconds(1500);
    auto c = config();
    const auto d = drv::ensure_driver(c, *drv::find_browser(c));
    EXPECT_TRUE(d.fetched);
    EXPECT_EQ(drv::program_version(d.path), browser_version);
    // The file that held the place is gone as well, and the driver sits in the normal folder, not
    // in one chosen to get around the obstacle.
    EXPECT_EQ(cache_entries(), (std::vector<std::string>{std::string(browser_version),
                                                         std::string(browser_version) + "/chromedriver"}));
}

struct RefusalCase {
    const char* name;
    Served served;
    bool trust_certificate;
    // The version given to the installer as the browser's, which need not be what the fake browser
    // script reports.
    const char* version;
    drv::InstallerError::Kind kind;
};
// Names the case in test listings.
inline void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class InstallerRefusal : public InstallerTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(InstallerRefusal, ClearErrorAndNothingCached) {
    auto c = config();
    served = GetParam().served;
    if (!GetParam().trust_certificate) c.ca_bundle.clear();
    drv::BrowserInfo browser{(dir / "bin/chrome").string(), GetParam().version};
    try {
        drv::ensure_driver(c, browser);
        FAIL() << "no error";
    } catch (const drv::InstallerError& e) {
        EXPECT_EQ(e.kind, GetParam().kind) << e.what();
    }
    // Unfinished folders count too: a refused download must leave no entry under the cache,
    // whatever stage it reached.
    EXPECT_TRUE(cache_entries().empty());
    EXPECT_FALSE(fs::exists(dir / "driver-ran")) << "a downloaded driver ran before it was verified";
}

// Each row spoils one condition and leaves the others good, so the expected kind names the check
// that refused. The escaping archive carries a correct hash, for example, and so gets past
// verification to fail as Archive.
INSTANTIATE_TEST_SUITE_P(
    Table, InstallerRefusal,
    ::testing::Values(
        RefusalCase{"tampered_archive", Served::Tampered, true, browser_version, drv::InstallerError::Kind::Verify},
        RefusalCase{"no_published_hash", Served::NoHash, true, browser_version, drv::InstallerError::Kind::Verify},
        RefusalCase{"path_leaves_folder", Served::Escaping, true, browser_version, drv::InstallerError::Kind::Archive},
        RefusalCase{"untrusted_certificate", Served::Good, false, browser_version, drv::InstallerError::Kind::Tls},
        RefusalCase{"no_driver_for_version", Served::Good, true, "999.0.1.1", drv::InstallerError::Kind::NoMatch}),
    testenv::case_name);

TEST(ArchivePaths, OnlyPathsInsideTheFolder) {
    EXPECT_TRUE(drv::archive_path_is_safe("chromedriver-linux64/chromedriver"));
    // Two dots inside a name are harmless; what counts is a path component that is exactly "..".
    EXPECT_TRUE(drv::archive_path_is_safe("a..b/c"));
    EXPECT_FALSE(drv::archive_path_is_safe("../chromedriver"));
    // Starts inside the folder but goes down one level and up two, so looking at the first
    // component is not enough.
    EXPECT_FALSE(drv::archive_path_is_safe("a/../../b"));
    EXPECT_FALSE(drv::archive_path_is_safe("/usr/bin/chromedriver"));
    // Drive letters and backslashes are refused on Linux too, where a backslash is an ordinary
    // character in a file name.
    EXPECT_FALSE(drv::archive_path_is_safe("C:\\Windows\\x.exe"));
    EXPECT_FALSE(drv::archive_path_is_safe("a\\..\\b"));
}

// A cached driver is trusted only when it runs and says it is the version
// its folder is named after.
struct CachedCase {
    const char* name;
    const char* script;  // what the cached "driver" is
    bool executable;
};
inline void PrintTo(const CachedCase& c, std::ostream* os) { *os << c.name; }

class BadCachedDriver : public InstallerTest, public ::testing::WithParamInterface<CachedCase> {};

TEST_P(BadCachedDriver, IsDiscardedAndFetchedAgain) {
    // Exactly where a good cached driver would be, so the installer comes across it and has to
    // judge it by running it.
    const fs::path cached = dir / "cache" / browser_version / "chromedriver";
    write_script(cached, GetParam().script);
    // write_script() made the file executable. This replaces the permissions with read and write,
    // leaving a file whose text has the right version but which cannot be started.
    if (!GetParam().executable) fs::permissions(cached, fs::perms::owner_read | fs::perms::owner_write);
    auto c = config();
    const auto d = drv::ensure_driver(c, *drv::find_browser(c));
    EXPECT_TRUE(d.fetched);
    EXPECT_EQ(d.path, cached.string());
    EXPECT_EQ(drv::program_version(d.path), browser_version);
    EXPECT_EQ(archive_requests, 1);
}

// The truncated script has an unclosed quote, so the shell prints no version. The renamed one
// runs, but its version differs from the folder's in the last number: 100 against 149.
INSTANTIATE_TEST_SUITE_P(
    Table, BadCachedDriver,
    ::testing::Values(CachedCase{"truncated", "echo 'ChromeDr", true},
                      CachedCase{"another_version", "echo 'ChromeDriver 156.0.8078.100 (renamed by hand)'", true},
                      CachedCase{"does_not_run", "echo 'ChromeDriver 156.0.8078.149'", false}),
    testenv::case_name);

TEST_F(InstallerTest, TwoInstallsAtOnceBothEndWithAWorkingDriver) {
    archives_served_together = 2;  // both are downloading when the first one finishes
    auto c = config();
    const auto browser = *drv::find_browser(c);
    // Each thread writes to its own slot, and the slots are read after both joins, so they need no
    // lock.
    drv::DriverInfo got[2];
    std::string errors[2];
    std::thread installs[2];
    for (int i = 0; i < 2; ++i)
        installs[i] = std::thread([&, i] {
            // An exception that left the thread function would end the whole test program, so it
            // is kept as text and checked after the join.
            try {
                got[i] = drv::ensure_driver(c, browser);
            } catch (const std::exception& e) {
                errors[i] = e.what();
            }
        });
    for (auto& t : installs) t.join();
    EXPECT_EQ(archive_requests, 2) << "the installs overlapped";
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(errors[i], "");
        EXPECT_EQ(drv::program_version(got[i].path), browser_version) << "install " << i;
    }
    // The install that finished second must not leave a folder of its own behind or disturb the
    // driver already in place.
    EXPECT_EQ(cache_entries(), (std::vector<std::string>{std::string(browser_version),
                                                         std::string(browser_version) + "/chromedriver"}));
}

TEST_F(InstallerTest, OldPartialFoldersAreCleanedUpYoungOnesKept) {
    const fs::path old_partial = dir / "cache" / ".partial-1";
    const fs::path young_partial = dir / "cache" / ".partial-2";
    write_script(old_partial / "chromedriver", "echo half");
    fs::create_directories(young_partial);
    // Set after the script is written, because creating a file in a folder renews the folder's
    // time. The two folders are then three hours and moments old, and the installer's age limit
    // has to fall between them.
    fs::last_write_time(old_partial, fs::file_time_type::clock::now() - std::chrono::hours(3));
    auto c = config();
    drv::ensure_driver(c, *drv::find_browser(c));
    EXPECT_FALSE(fs::exists(old_partial)) << "left behind by an interrupted install";
    EXPECT_TRUE(fs::exists(young_partial)) << "perhaps another instance's install in progress";
}

// The proxy variables as a test sets them, and as they were again once it
// ends: later tests in the same process must not reach a proxy that is gone.
class ProxyVariables {
public:
    // Clears the listed variables as well as saving them, so a proxy configured on the machine
    // running the tests cannot influence the result.
    ProxyVariables() {
        for (const char* v : names) {
            const char* value = std::getenv(v);
            // An empty optional records that the variable was not set, which differs from set but
            // empty: the destructor removes the first and restores the second.
            saved_.emplace_back(v, value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(v);
        }
    }
    ~ProxyVariables() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    ProxyVariables(const ProxyVariables&) = delete;
    ProxyVariables& operator=(const ProxyVariables&) = delete;
    // Meant for the variables in names: those are the ones the destructor puts back.
    void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

private:
    static constexpr const char* names[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                            "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The download honours the user's proxy settings the way curl reads them.
struct ProxyCase {
    const char* name;
    const char* variable;
    const char* no_proxy;  // nullptr: unset
    bool through_proxy;
};
inline void PrintTo(const ProxyCase& c, std::ostream* os) { *os << c.name; }

class DownloadProxy : public InstallerTest, public ::testing::WithParamInterface<ProxyCase> {};

TEST_P(DownloadProxy, FollowsTheUsersSettings) {
    fake::ConnectProxy proxy;
    // Declared after the proxy and so destroyed before it: the environment stops naming the proxy
    // while the proxy still exists.
    ProxyVariables variables;
    variables.set(GetParam().variable, proxy.url());
    if (GetParam().no_proxy) variables.set("no_proxy", GetParam().no_proxy);
    auto c = config();
    const auto d = drv::ensure_driver(c, *drv::find_browser(c));
    EXPECT_TRUE(d.fetched);
    EXPECT_EQ(drv::program_version(d.path), browser_version) << "verified and working";
    // For an HTTPS address a client asks the proxy for a tunnel to host and port, and the TLS
    // session runs inside it. The certificate and hash checks therefore work as they do without a
    // proxy.
    const std::string connect = "CONNECT 127.0.0.1:" + std::to_string(port) + " HTTP/1.1";
    const auto seen = proxy.requests();
    if (GetParam().through_proxy) {
        ASSERT_FALSE(seen.empty());
        // The version list and the archive come from the same host and port, so their tunnel
        // requests look alike. How many there are is left open, since a connection may be reused.
        for (const auto& r : seen) EXPECT_EQ(r, connect);
    } else {
        EXPECT_TRUE(seen.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DownloadProxy,
                         ::testing::Values(ProxyCase{"https_proxy", "https_proxy", nullptr, true},
                                           ProxyCase{"HTTPS_PROXY", "HTTPS_PROXY", nullptr, true},
                                           ProxyCase{"all_proxy", "all_proxy", nullptr, true},
                                           ProxyCase{"no_proxy_for_the_host", "https_proxy", "127.0.0.1", false}),
                         testenv::case_name);

TEST(DriverTraffic, NeverGoesThroughAProxy) {
    fake::ConnectProxy proxy;
    ProxyVariables variables;
    // The driver is reached over plain HTTP, for which curl reads the lower-case http_proxy; the
    // others are set so that no spelling or fallback lets the request out.
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        variables.set(v, proxy.url());
    httplib::Server driver;
    driver.Get("/status", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"value":{"ready":true,"message":"ready"}})", "application/json");
    });
    const int driver_port = driver.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { driver.listen_after_bind(); });
    while (!driver.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    wd::CurlTransport transport(std::chrono::seconds(5));
    const auto st = wd::status(transport, "http://127.0.0.1:" + std::to_string(driver_port));
    driver.stop();
    serving.join();
    EXPECT_TRUE(st.value("ready", false));
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(proxy.requests().empty()) << proxy.requests().front();
}

}  // namespace
