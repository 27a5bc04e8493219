// The stand-in listing site as a program of its own, for watching the tool
// work without a real account.
#include "fake_site.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace {
volatile std::sig_atomic_t stop_requested = 0;
void on_signal(int) { stop_requested = 1; }
}  // namespace

int main(int argc, char** argv) {
    int port = 8765;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--port=", 0) == 0) port = std::atoi(arg.c_str() + 7);
    }
    if (port < 1 || port > 65535) {
        std::cerr << "デモ用サイトのポート番号は 1～65535 の数字で指定してください（--port=8765 のように）。"
                  << " (invalid port)" << std::endl;
        return 2;
    }
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    using fake::ItemKind;
    // The port may still be held a little while after an earlier site
    // closed (connections in TIME_WAIT): the tool restarted at once must
    // still find its site.
    std::unique_ptr<fake::Site> made;
    for (int attempt = 0; !made; ++attempt) {
        try {
            made = std::make_unique<fake::Site>(port);
        } catch (const std::runtime_error& e) {
            // Another server there is no port let go a moment ago: the tool
            // would talk to it, not to the demo.
            if (fake::listening_on("127.0.0.1", port)) {
                std::cerr << "ポート " << port << " はほかのプログラムが使っているため、デモ用サイトを起動できません。"
                          << "そのプログラムを終了するか、別のポートを指定してください（demo.sh --port=8766 のように）。 ("
                          << e.what() << ": another program already listens on this port)" << std::endl;
                return 1;
            }
            if (attempt >= 120 || stop_requested) {
                std::cerr << "ポート " << port << " でデモ用サイトを起動できませんでした。 (" << e.what() << ")" << std::endl;
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }
    fake::Site& site = *made;
    // Account 1 shows every branch: most items relist with the buy-it-now
    // price, some only without it, and a few must be deleted.
    site.add_account("demo1", "demo1pass",
                     fake::items(320) + fake::items(25, ItemKind::NoBuyItNow) + fake::items(5, ItemKind::Unrelistable));
    site.add_account("demo2", "demo2pass", fake::items(120) + fake::items(3, ItemKind::Unrelistable));
    site.add_account("demo3", "demo3pass", fake::items(40));
    site.add_account("demo4", "demo4pass");
    std::cout << "デモ用の出品管理サイトを " << site.origin()
              << "/mypage で動かしています（アカウント demo1～demo4、パスワードは demo1pass のように demoNpass）。"
              << std::endl;
    while (!stop_requested) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return 0;
}
