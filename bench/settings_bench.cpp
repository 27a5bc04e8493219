// How long the settings reader takes on a file as large as the tool
// accepts: 1 MiB of 100,000 short keys, beside Python's configparser (the
// dialect's reference) reading the same file in the same run.
#include "bench_util.h"
#include "platform/ini.h"
#include "platform/process.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

int main() {
    namespace fs = std::filesystem;
    const fs::path file = fs::temp_directory_path() / "osvenka-settings-bench.ini";
    std::string text = "[LOGIN]\nid1 = seller\npassword1 = pw\n";
    for (int i = 0; text.size() < 1024 * 1024 - 16 && i < 100000; ++i) text += "k" + std::to_string(i) + " = v\n";
    std::ofstream(file, std::ios::binary) << text;
    std::printf("file: %zu bytes\n", text.size());

    std::vector<double> ours;
    for (int run = 0; run < 5; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto doc = ini::parse(text);
        ours.push_back(bench::seconds_since(t0));
        if (doc.get("LOGIN", "id1") != "seller") return 1;
    }
    std::printf("ini::parse: median %.3f s of 5\n", bench::median(ours));

    const std::string script = "import configparser,sys\nc=configparser.ConfigParser()\nc.read(sys.argv[1],encoding='utf-8')\n"
                               "assert c['LOGIN']['id1']=='seller'\n";
    std::vector<double> python;
    for (int run = 0; run < 3; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto r = proc::run_capture({"python3", "-c", script, file.string()}, std::chrono::seconds(120));
        python.push_back(bench::seconds_since(t0));
        if (r.exit_code != 0) {
            std::printf("python3 failed: %s\n", r.output.c_str());
            break;
        }
    }
    std::printf("python3 configparser (process included): median %.3f s of %zu\n", bench::median(python), python.size());
    fs::remove(file);
}
