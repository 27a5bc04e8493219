// How long the settings reader takes on a file as large as the tool
// accepts: 1 MiB of 100,000 short keys, beside Python's configparser (the
// dialect's reference) reading the same file in the same run, each timed
// from the file on disk to the parsed document.
#include "bench_util.h"
#include "platform/ini.h"
#include "platform/process.h"

#include <filesystem>
#include <fstream>

int main() {
    namespace fs = std::filesystem;
    const fs::path file = fs::temp_directory_path() / "osvenka-settings-bench.ini";
    std::string text = "[LOGIN]\nid1 = seller\npassword1 = pw\n";
    for (int i = 0; text.size() < 1024 * 1024 - 16 && i < 100000; ++i) text += "k" + std::to_string(i) + " = v\n";
    std::ofstream(file, std::ios::binary) << text;
    std::printf("file: %zu bytes\n", text.size());

    // Both sides read the file from disk and parse it, five times, timed
    // inside their own process: the interpreter's start is not the parser.
    std::vector<double> ours;
    for (int run = 0; run < 5; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto doc = ini::read_file(file.string());
        ours.push_back(bench::seconds_since(t0));
        if (doc.get("LOGIN", "id1") != "seller") return 1;
    }
    std::printf("ini::read_file: median %.3f s of 5\n", bench::median(ours));

    const std::string script =
        "import configparser,sys,time,statistics\n"
        "runs=[]\n"
        "for _ in range(5):\n"
        "    t0=time.perf_counter()\n"
        "    c=configparser.ConfigParser()\n"
        "    c.read(sys.argv[1],encoding='utf-8')\n"
        "    runs.append(time.perf_counter()-t0)\n"
        "    assert c['LOGIN']['id1']=='seller'\n"
        "print('%.3f' % statistics.median(runs))\n";
    const auto r = proc::run_capture({"python3", "-c", script, file.string()}, std::chrono::seconds(300));
    if (r.exit_code != 0) std::printf("python3 failed: %s\n", r.output.c_str());
    else std::printf("python3 configparser.read: median %s s of 5\n", r.output.substr(0, r.output.find('\n')).c_str());
    fs::remove(file);
}
