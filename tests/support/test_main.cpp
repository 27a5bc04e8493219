#include "platform/http.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

int main(int argc, char** argv) {
    // Set before any thread starts. The tool's log-on entry goes to a folder
    // of this process's own, never to the user's session: each case runs in
    // a process of its own, side by side with others.
    const auto config = std::filesystem::temp_directory_path() / ("osvenka-config-" + std::to_string(::getpid()));
    std::filesystem::create_directories(config);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    struct RemoveAtEnd {
        std::filesystem::path folder;
        ~RemoveAtEnd() {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    } remove_at_end{config};
    ::testing::InitGoogleTest(&argc, argv);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    http::global_init();
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
