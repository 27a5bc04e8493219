// Time from process start to the window being shown, and resident memory
// once shown; median of several runs. Needs an X display (Xvfb will do).
#include "bench_util.h"

#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

namespace fs = std::filesystem;

static Window find_viewable(Display* dpy, Window w) {
    char* name = nullptr;
    if (XFetchName(dpy, w, &name) && name) {
        const bool match = std::string(name) == "Osvenka";
        XFree(name);
        XWindowAttributes a{};
        if (match && XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable) return w;
    }
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (XQueryTree(dpy, w, &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n && !found; ++i) found = find_viewable(dpy, children[i]);
        if (children) XFree(children);
    }
    return found;
}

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
    std::vector<double> times, rss;
    for (int i = 0; i < runs; ++i) {
        // The window of the previous run must be gone, or it would be found.
        while (find_viewable(dpy, DefaultRootWindow(dpy))) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto t0 = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("QT_QPA_PLATFORM", "xcb", 1);
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
            execl((dir / "osvenka").c_str(), "osvenka", nullptr);
            _exit(127);
        }
        while (!find_viewable(dpy, DefaultRootWindow(dpy))) std::this_thread::sleep_for(std::chrono::microseconds(500));
        times.push_back(bench::seconds_since(t0));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        rss.push_back(bench::status_kib(std::to_string(pid), "VmRSS:") / 1024.0);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::printf("startup to window shown: median %.3f s (min %.3f, max %.3f) over %d runs\n", bench::median(times),
                *std::min_element(times.begin(), times.end()), *std::max_element(times.begin(), times.end()), runs);
    std::printf("resident memory once shown: median %.1f MiB\n", bench::median(rss));
    XCloseDisplay(dpy);
    fs::remove_all(dir);
}
