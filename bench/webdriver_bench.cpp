// The WebDriver client's overhead per command against a live ChromeDriver,
// side by side with a bare keep-alive libcurl loop sending the same
// requests; and how long a browser session takes to start.
#include "bench_util.h"
#include "page_scripts.h"
#include "common_data.h"
#include "fake_site.h"
#include "platform/chrome_session.h"
#include "platform/driver_installer.h"

#include <curl/curl.h>

#include <cstdlib>
#include <iostream>

namespace {

size_t sink(char* p, size_t s, size_t n, void* out) {
    static_cast<std::string*>(out)->append(p, s * n);
    return s * n;
}

// The same request, sent by hand on one reused handle.
struct RawClient {
    CURL* c = curl_easy_init();
    std::string body;
    ~RawClient() { curl_easy_cleanup(c); }
    void send(const std::string& url, const char* post) {
        body.clear();
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, sink);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(c, CURLOPT_PROXY, "");
        if (post) {
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, post);
        } else {
            curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        }
        // A baseline that failed would be fast for the wrong reason: every
        // answer must be the driver's success, holding what was asked for.
        long status = 0;
        const CURLcode rc = curl_easy_perform(c);
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        if (rc != CURLE_OK || status != 200 || body.find(expect) == std::string::npos) {
            std::cerr << "raw request " << url << " failed: " << curl_easy_strerror(rc) << ", HTTP " << status << ": "
                      << body << "\n";
            std::exit(1);
        }
    }
    std::string expect = "\"value\"";
};

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 300;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    fake::Site site;
    const auto browser = drv::find_browser(drv::default_config());
    if (!browser) {
        std::cerr << "no Chrome or Chromium found\n";
        return 1;
    }
    const auto driver = drv::ensure_driver(drv::default_config(), *browser);
    wd::ChromeOptions options;
    options.driver_path = driver.path;
    options.browser_binary = browser->path;
    options.browser_args = common_data.browser_args;
    options.ready_timeout = std::chrono::seconds(30);

    std::vector<double> starts;
    for (int i = 0; i < 3; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        wd::ChromeSession s;
        s.start(options);
        starts.push_back(bench::seconds_since(t0));
        s.quit();
    }

    wd::ChromeSession s;
    s.start(options);
    auto& session = s.session();
    wd::navigate(session, site.origin() + "/mypage");
    const std::string base = session.base_url + "/session/" + session.id;
    RawClient raw;
    // The raw loop needs the element id the client found.
    const std::string element = wd::find_element(session, wd::by_id("btnNext")).id;
    const std::string handle = wd::window_handle(session);
    const std::string find_body = R"({"using":"css selector","value":"[id=\"btnNext\"]"})";

    std::vector<double> ours_find, raw_find, ours_handle, raw_handle;
    auto ours_find_once = [&](bool keep) {
        const auto t = std::chrono::steady_clock::now();
        wd::element_text(session, wd::find_element(session, wd::by_id("btnNext")));
        if (keep) ours_find.push_back(bench::seconds_since(t) * 1e6);
    };
    auto raw_find_once = [&](bool keep) {
        const auto t = std::chrono::steady_clock::now();
        raw.expect = element;  // the same element the client found
        raw.send(base + "/element", find_body.c_str());
        raw.expect = "\"value\"";
        raw.send(base + "/element/" + element + "/text", nullptr);
        if (keep) raw_find.push_back(bench::seconds_since(t) * 1e6);
    };
    auto ours_handle_once = [&](bool keep) {
        const auto t = std::chrono::steady_clock::now();
        wd::window_handle(session);
        if (keep) ours_handle.push_back(bench::seconds_since(t) * 1e6);
    };
    auto raw_handle_once = [&](bool keep) {
        const auto t = std::chrono::steady_clock::now();
        raw.expect = handle;
        raw.send(base + "/window", nullptr);
        if (keep) raw_handle.push_back(bench::seconds_since(t) * 1e6);
    };
    // A warm-up that is not counted: connections, caches and the driver's
    // first replies settle before anything is measured.
    for (int i = 0; i < 20; ++i) {
        ours_find_once(false);
        raw_find_once(false);
        ours_handle_once(false);
        raw_handle_once(false);
    }
    // Both pairs alternate which side goes first, so neither always runs
    // right after the other or after the heavier command.
    for (int i = 0; i < n; ++i) {
        if (i % 2) {
            ours_find_once(true);
            raw_find_once(true);
            raw_handle_once(true);
            ours_handle_once(true);
        } else {
            raw_find_once(true);
            ours_find_once(true);
            ours_handle_once(true);
            raw_handle_once(true);
        }
    }
    // A picture of the page, as the site check takes one at each step:
    // the list page of an account with its rows.
    site.add_account("pictures", "pw", fake::items(300));
    wd::navigate(session, site.origin() + "/mypage");
    wd::send_keys(session, wd::find_element(session, wd::by_id("username")), "pictures");
    wd::click(session, wd::find_element(session, wd::by_id("btnNext")));
    wd::send_keys(session, wd::find_element(session, wd::by_id("passwd")), "pw");
    wd::click(session, wd::find_element(session, wd::by_id("btnSubmit")));
    wd::navigate(session, site.origin() + "/closed?per=300");
    std::vector<double> pictures;
    std::size_t bytes = 0;
    for (int i = 0; i < 20; ++i) {
        const auto t = std::chrono::steady_clock::now();
        bytes = wd::screenshot_png(session).size();
        pictures.push_back(bench::seconds_since(t) * 1e3);
    }
    // The page as a failed step keeps it beside its picture: its HTML,
    // password fields emptied, read by the tool's script.
    std::vector<double> pages;
    std::size_t html = 0;
    for (int i = 0; i < 20; ++i) {
        const auto t = std::chrono::steady_clock::now();
        html = wd::execute_script(session, page::page_as_seen)["html"].get<std::string>().size();
        pages.push_back(bench::seconds_since(t) * 1e3);
    }
    s.quit();
    const double of = bench::median(ours_find), rf = bench::median(raw_find);
    const double oh = bench::median(ours_handle), rh = bench::median(raw_handle);
    std::printf("session start (driver + browser): median %.2f s over 3\n", bench::median(starts));
    std::printf("find + text:   client %.0f us, raw curl %.0f us, ratio %.3f (median of %d)\n", of, rf, of / rf, n);
    std::printf("window handle: client %.0f us, raw curl %.0f us, ratio %.3f (median of %d)\n", oh, rh, oh / rh, n);
    std::printf("picture of the list page (300 rows): %.0f ms, %zu bytes (median of 20)\n", bench::median(pictures), bytes);
    std::printf("its HTML as a failed step keeps it: %.0f ms, %zu bytes (median of 20)\n", bench::median(pages), html);
}
