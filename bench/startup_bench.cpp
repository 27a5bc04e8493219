// Time from process start to the window being shown, and resident memory
// once shown; median of several runs. Needs an X display (Xvfb will do).
#include "bench_util.h"

#include <X11/Xlib.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <iostream>
#include <set>
#include <thread>

namespace fs = std::filesystem;

static Window find_viewable(Display* dpy, Window w, const std::string& title) {
    char* name = nullptr;
    if (XFetchName(dpy, w, &name) && name) {
        const bool match = std::string(name) == title;
        XFree(name);
        XWindowAttributes a{};
        if (match && XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable) return w;
    }
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (XQueryTree(dpy, w, &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n && !found; ++i) found = find_viewable(dpy, children[i], title);
        if (children) XFree(children);
    }
    return found;
}

// Blocks until a window of that title is mapped, told by the X server's
// own MapNotify events on the root: no polling that would load the machine
// while the program under test starts. False when none came in time.
static bool wait_for_map(Display* dpy, const std::string& title, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type != MapNotify) continue;
            char* name = nullptr;
            const bool match = XFetchName(dpy, ev.xmap.window, &name) && name && std::string(name) == title;
            if (name) XFree(name);
            if (match) return true;
        }
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::seconds(0)) return false;
        const int fd = ConnectionNumber(dpy);
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        timeval tv{static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(left).count()), 200000};
        select(fd + 1, &readable, nullptr, nullptr, &tv);
    }
}

// Shared objects mapped by the process.
static size_t shared_objects(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> libs;
    for (std::string line; std::getline(maps, line);) {
        const auto slash = line.find('/');
        if (slash != std::string::npos && line.find(".so", slash) != std::string::npos) libs.insert(line.substr(slash));
    }
    return libs.size();
}

struct Program {
    const char* label;
    fs::path path;
    std::string title;
    std::vector<double> times, rss, libs;
};

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 9;
    // A settings file padded with comment lines to this size, to see what
    // reading a large one costs (the tool refuses more than 1 MiB).
    const long pad_to = argc > 2 ? std::atol(argv[2]) : 0;
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::cerr << "needs an X display\n";
        return 1;
    }
    const fs::path dir = fs::temp_directory_path() / "osvenka-startup-bench";
    fs::create_directories(dir);
    fs::copy_file(OSVENKA_BINARY, dir / "osvenka", fs::copy_options::overwrite_existing);
    {
        std::string ini = "[LOGIN]\nid1 = a\npassword1 = b\nid2 =\npassword2 =\nid3 =\npassword3 =\nid4 =\npassword4 =\n";
        const std::string comment = "; " + std::string(77, 'x') + "\n";
        while (static_cast<long>(ini.size() + comment.size()) <= pad_to) ini += comment;
        std::ofstream(dir / "default.ini") << ini;
        std::printf("settings file: %zu bytes\n", ini.size());
    }
    // Top-level windows are children of the root here (no window manager).
    XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
    // Taken in turn, so that a machine busier at one moment than another
    // weighs on all three alike.
    std::vector<Program> programs = {{"the tool", dir / "osvenka", "Osvenka", {}, {}, {}},
                                     {"bare Qt window", OSVENKA_BARE, "Osvenka baseline", {}, {}, {}},
                                     {"bare Qt window + libcurl, OpenSSL, libzip", OSVENKA_BARE_LINKED,
                                      "Osvenka baseline", {}, {}, {}}};
    // Another build of the tool beside this one, e.g. the one before a change.
    if (const char* other = std::getenv("OSVENKA_BENCH_OTHER")) {
        fs::create_directories(dir / "other");
        fs::copy_file(other, dir / "other" / "osvenka", fs::copy_options::overwrite_existing);
        fs::copy_file(dir / "default.ini", dir / "other" / "default.ini", fs::copy_options::overwrite_existing);
        programs.push_back({"the tool, other build (OSVENKA_BENCH_OTHER)", dir / "other" / "osvenka", "Osvenka", {}, {}, {}});
    }
    for (int i = 0; i < runs; ++i) {
        for (auto& p : programs) {
            // The window of the previous run must be gone, or it would be found.
            while (find_viewable(dpy, DefaultRootWindow(dpy), p.title))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            XSync(dpy, True);  // what earlier runs mapped is no news
            const auto t0 = std::chrono::steady_clock::now();
            const pid_t pid = fork();
            if (pid == 0) {
                setenv("QT_QPA_PLATFORM", "xcb", 1);
                // A state folder of the benchmark's own: its log, its history.
                setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
                freopen("/dev/null", "w", stdout);
                freopen("/dev/null", "w", stderr);
                // Started by its path, as from a desktop shortcut: the settings lie beside it.
                execl(p.path.c_str(), p.path.c_str(), nullptr);
                _exit(127);
            }
            if (!wait_for_map(dpy, p.title, std::chrono::seconds(60))) {
                std::cerr << p.label << ": no window within a minute\n";
                return 1;
            }
            p.times.push_back(bench::seconds_since(t0));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            p.rss.push_back(bench::status_kib(std::to_string(pid), "VmRSS:") / 1024.0);
            p.libs.push_back(static_cast<double>(shared_objects(pid)));
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    std::printf("median of %d runs each      start to window shown   resident once shown   shared objects\n", runs);
    for (const auto& p : programs)
        std::printf("%-42s %8.3f s %17.1f MiB %12.0f\n", p.label, bench::median(p.times), bench::median(p.rss),
                    bench::median(p.libs));
    const double tool = bench::median(programs[0].rss), linked = bench::median(programs[2].rss);
    std::printf("the tool's resident memory over the linked baseline: %+.1f %%\n", 100.0 * (tool - linked) / linked);
    XCloseDisplay(dpy);
    fs::remove_all(dir);
}
