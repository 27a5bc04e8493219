// The settings file default.ini beside the program.
#pragma once

#include <stdexcept>

// The settings file cannot fill the account fields. what() is the message
// for the user, in Japanese, naming the file.
struct SettingsError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Fills the account fields (and the optional WebDriver endpoint) from the
// settings file beside the executable. Throws SettingsError.
void read_inifile();
