/*
 * Keeps one XDG autostart entry per name as a desktop file, which a desktop session reads at
 * log-on. Each operation works out the file's path afresh through entry_file and folder, so
 * nothing is cached between calls and a changed environment takes effect at once. What add writes
 * as the Exec line is what command reads back, and switched_off looks in the same file for the
 * lines that disable it.
 */
#include "platform/autostart.h"
#include "platform/system.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

namespace autostart {

namespace fs = std::filesystem;

namespace {

// An XDG_CONFIG_HOME that is empty or relative is passed over for HOME, as a relative one would
// depend on the working directory. Throws Error when neither gives a folder.
fs::path folder() {
    if (const std::string config = sys::env("XDG_CONFIG_HOME"); !config.empty() && config.front() == '/')
        return sys::u8path(config) / "autostart";
    const std::string home = sys::env("HOME");
    if (home.empty()) throw Error("the user's folder is not known (HOME is not set)");
    return sys::u8path(home) / ".config" / "autostart";
}

fs::path entry_file(const std::string& name) { return folder() / sys::u8path(name + ".desktop"); }

// One argument of the Exec key: quoted as the desktop entry rules ask,
// then escaped as any string value of the file is.
std::string exec_argument(const std::string& arg) {
    // The entry is read line by line, so a line break would cut the Exec value short and start a
    // stray line.
    if (arg.find_first_of("\n\r") != std::string::npos) throw Error("an argument holds a line break");
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        // A lone % would be read as a field code.
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    // The second pass doubles the backslashes the first one added: a$b becomes "a\$b" after
    // quoting and "a\\$b" in the file.
    for (char c : quoted) {
        if (c == '\\') value += '\\';
        value += c;
    }
    return value;
}

}  // namespace

void add(const std::string& name, const fs::path& program, const std::vector<std::string>& arguments) {
    std::string exec = exec_argument(sys::utf8(program));
    for (const auto& a : arguments) exec += ' ' + exec_argument(a);
    const std::string text = "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec +
                             "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    const fs::path file = entry_file(name);
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) throw Error("cannot make " + sys::utf8(file.parent_path()) + ": " + ec.message());
    // Written whole, then put in place: a session that starts meanwhile
    // finds the old entry or the new one, never half of one.
    const fs::path part = file.string() + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) throw Error("cannot write " + sys::utf8(part));
    }
    fs::rename(part, file, ec);
    if (ec) {
        fs::remove(part, ec);
        throw Error("cannot write " + sys::utf8(file) + ": " + ec.message());
    }
}

void remove(const std::string& name) {
    const fs::path file = entry_file(name);
    std::error_code ec;
    // A file that is not there sets no error code, so removing an absent entry succeeds.
    fs::remove(file, ec);
    if (ec) throw Error("cannot remove " + sys::utf8(file) + ": " + ec.message());
}

std::optional<std::string> command(const std::string& name) {
    std::ifstream in(entry_file(name), std::ios::binary);
    if (!in) return std::nullopt;
    std::string line;
    // The text is returned as it stands in the file, still quoted and escaped. An entry without an
    // Exec line gives an empty text, which differs from the none of a missing file.
    while (std::getline(in, line))
        if (line.starts_with("Exec=")) return line.substr(5);
    return std::string();
}

std::optional<std::string> switched_off(const std::string& name) {
    std::ifstream in(entry_file(name));
    std::string line;
    while (std::getline(in, line))
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")
            return "デスクトップの「自動起動するアプリケーション」の設定で " + name + " を有効にするか、" + place(name) +
                   " の「" + line + "」の行を消してください。";
    return std::nullopt;
}

// Falls back to the usual path instead of throwing when the folder is not known, so a message can
// still name a place.
std::string place(const std::string& name) {
    try {
        return sys::utf8(entry_file(name));
    } catch (const Error&) {
        return "~/.config/autostart/" + name + ".desktop";
    }
}

}  // namespace autostart
