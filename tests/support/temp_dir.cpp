/*
 * Makes a randomly suffixed folder under the system's temporary directory and removes it on
 * destruction, ignoring errors since a destructor must not throw.
 */
#include "temp_dir.h"

#include "platform/system.h"

#include <random>

namespace testenv {

TempDir::TempDir(const std::string& utf8_name) {
    std::random_device rd;
    path = std::filesystem::temp_directory_path() / sys::u8path(utf8_name + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path);
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

}  // namespace testenv
