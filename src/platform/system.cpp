/*
 * Answers questions about the system with code that both platforms share: whether a host name
 * resolves, a time as local text, proxy settings as a URL and a bypass list, and paths to and from
 * UTF-8. What differs between systems is called from here: look_up asks sockets_ready first, and
 * format_local leaves the time zone to local_tm. The proxy parser works on text alone; on Windows
 * system_proxy reads the settings and hands them in.
 */
#include "platform/system.h"

#include "platform/ascii.h"
#include "platform/sockets.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

namespace sys {

NameLookup look_up(const std::string& host) {
    if (!sockets_ready()) return NameLookup::NoAnswer;
    addrinfo hints{};
    // Without a socket type the resolver may list an address once per type; only the return code
    // matters here.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (found) ::freeaddrinfo(found);
    if (rc == 0) return NameLookup::Found;
#ifdef EAI_NODATA
    // The name is known but has no address, which counts the same as an unknown name.
    if (rc == EAI_NODATA) return NameLookup::NoSuchName;
#endif
    // Other failures, such as EAI_AGAIN, say nothing about the name itself.
    return rc == EAI_NONAME ? NameLookup::NoSuchName : NameLookup::NoAnswer;
}

std::string format_local(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    // The cast truncates toward zero: 0.25 s before the epoch gives secs 0 and micros -250000,
    // which the branch below turns into 750000 and second -1.
    const auto secs = time_point_cast<seconds>(t);
    auto micros = duration_cast<microseconds>(t - secs).count();
    std::time_t tt = system_clock::to_time_t(secs);
    if (micros < 0) {  // before the epoch the remainder comes out negative
        micros += 1000000;
        tt -= 1;
    }
    const std::tm tm = local_tm(tt);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    std::string out = buf;
    if (micros != 0) {
        char frac[24];  // room for any long long, though micros has six digits
        std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(micros));
        out += frac;
    }
    return out;
}

namespace {

// Trimmed parts, empty ones dropped: "a; ;b" gives "a" and "b". The parts are views into the
// caller's characters, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char at) {
    std::vector<std::string_view> out;
    while (true) {
        const size_t end = text.find(at);
        std::string_view part = text.substr(0, end);
        while (!part.empty() && std::isspace(static_cast<unsigned char>(part.front()))) part.remove_prefix(1);
        while (!part.empty() && std::isspace(static_cast<unsigned char>(part.back()))) part.remove_suffix(1);
        if (!part.empty()) out.push_back(part);
        if (end == std::string_view::npos) return out;
        text.remove_prefix(end + 1);
    }
}

using ascii::istarts_with;

}  // namespace

SystemProxy proxy_from_windows_settings(std::string_view server, std::string_view bypass) {
    SystemProxy out;
    std::string_view chosen;
    if (server.find('=') == std::string_view::npos) {
        chosen = split(server, ';').empty() ? std::string_view{} : split(server, ';').front();
    } else {
        // One proxy per scheme: the HTTPS one, else the HTTP one, which
        // also tunnels HTTPS.
        std::string_view http;
        for (const auto part : split(server, ';')) {
            if (istarts_with(part, "https=")) chosen = part.substr(6);
            else if (istarts_with(part, "http=")) http = part.substr(5);
        }
        // Reached with "https=" left empty as well as with no such entry.
        if (chosen.empty()) chosen = http;
    }
    if (chosen.empty()) return out;
    out.url = chosen.find("://") == std::string_view::npos ? "http://" + std::string(chosen) : std::string(chosen);
    for (const auto entry : split(bypass, ';')) {
        std::string_view name = entry;
        if (name.rfind("*.", 0) == 0) name.remove_prefix(1);  // "*.example.jp": ".example.jp"
        // "<local>" (names without a dot) and other wildcards have no
        // equivalent; left out, such hosts go through the proxy.
        if (name.empty() || name.find_first_of("*<>") != std::string_view::npos) continue;
        if (!out.bypass.empty()) out.bypass += ",";
        out.bypass += name;
    }
    return out;
}

std::filesystem::path u8path(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8(const std::filesystem::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

}  // namespace sys
