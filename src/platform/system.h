// The few questions the operating system answers in its own way: local
// time, where the program and the user's cache live, the environment, and
// the console's character set. Text is UTF-8 everywhere in the program; on
// systems whose interfaces speak UTF-16 it is converted here, at the edge.
#pragma once

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace sys {

// What the system's resolver says of a host name: found, a name that does
// not exist, or no answer at all (no network, no name server answering).
enum class NameLookup { Found, NoSuchName, NoAnswer };
NameLookup look_up(const std::string& host);

// True where the process runs as the superuser (POSIX root). Windows'
// administrators are not: Chrome's sandbox runs for them.
bool runs_as_root();

// The broken-down local time of `t`, in the zone the system is set to.
std::tm local_tm(std::time_t t);

// "YYYY-MM-DD HH:MM:SS" in local time, with ".ffffff" when the time has
// a fraction of a second.
std::string format_local(std::chrono::system_clock::time_point t);

// The path the program was started from, as UTF-8. Where the system hands
// the program its arguments in a narrow code page that cannot hold every
// name, it is asked for the real path instead of trusting `argv0`.
std::string program_path(const char* argv0);
// The full path of the program that runs now, from what program_path gave
// (UTF-8): as started where that names a folder, made absolute against the
// folder the program started in; else as the system knows it.
std::string absolute_program_path(const std::string& program);

// The folder for a user's cached files (XDG_CACHE_HOME or ~/.cache,
// %LOCALAPPDATA% on Windows), as UTF-8; empty when none is known.
std::string user_cache_dir();

// The folder for a user's state that outlives a run, such as logs
// (XDG_STATE_HOME or ~/.local/state, %LOCALAPPDATA% on Windows), as UTF-8;
// empty when none is known.
std::string user_state_dir();

// Opens the null device on any of standard input, output and error that
// the program was started without, so that no file or socket the program
// opens later takes their place (and gets the console's writes).
void ensure_standard_streams();

// An environment variable as UTF-8; empty when it is not set.
std::string env(const char* name);

// The proxy the user set for the whole system, for HTTPS requests: on
// Windows the manual proxy server of the Internet settings, as
// "http://host:port", with the hosts that bypass it as a comma-separated
// list of names and ".domain" suffixes. Empty where none is set, and on
// systems whose programs read proxy variables instead.
struct SystemProxy {
    std::string url;
    std::string bypass;
};
SystemProxy system_proxy();

// The certificates of the authorities this computer trusts, as PEM, for a
// TLS client that checks a server's certificate itself: on Windows those
// of its certificate store's trusted roots; empty elsewhere, where the TLS
// library reads the system's own.
std::string trusted_roots_pem();
// Windows' own notation ("host:port", or "http=host:port;https=host:port",
// and "*.example.co.jp;<local>;10.*" for the bypass) in the form above;
// the bypass entries no such list can say are left out.
SystemProxy proxy_from_windows_settings(std::string_view server, std::string_view bypass);

// The separator of the folders in PATH.
char path_list_separator();

// A console or pipe whose reader went away costs the writes to it, not the
// process (POSIX: SIGPIPE ignored; nothing to do on Windows).
void ignore_broken_pipe();

// Makes the console show the program's UTF-8 output as such.
void use_utf8_console();

// A path from UTF-8 text and back, the same on every system (a narrow
// std::string is read in the system's code page on some of them).
std::filesystem::path u8path(std::string_view utf8);
std::string utf8(const std::filesystem::path& path);

}  // namespace sys
