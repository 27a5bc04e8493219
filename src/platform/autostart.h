// A program the system starts when the user logs on: one entry a name,
// written for this user only, with the program's path and its arguments.
// Windows keeps it in the registry (HKCU\...\Run), other systems in an XDG
// autostart file (~/.config/autostart). Knows nothing of what is started.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace autostart {

// The entry could not be written or removed; what says why.
struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Writes the entry `name`, replacing one written before. Throws Error.
void add(const std::string& name, const std::filesystem::path& program, const std::vector<std::string>& arguments);
// Removes the entry; nothing when there is none. Throws Error.
void remove(const std::string& name);
// The command line the entry holds, as the system will run it; none when
// there is no entry.
std::optional<std::string> command(const std::string& name);
// Where the entry lives, as a user would look for it (UTF-8).
std::string place(const std::string& name);
// Whether the user has switched the entry off in the system's own settings
// (Windows' Task Manager, Startup apps; a desktop's autostart settings):
// then how to switch it on again, in the user's words (Japanese); none
// while it is on, or when there is no entry.
std::optional<std::string> switched_off(const std::string& name);

}  // namespace autostart
