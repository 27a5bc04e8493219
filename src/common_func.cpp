// Small helpers every room of the tool uses: the path beside the program,
// console lines, pauses, fields read on the GUI thread, the closing flag.
#include "common_func.h"

#include "common_data.h"
#include "platform/gui_call.h"
#include "platform/system.h"

#include <filesystem>
#include <thread>

std::string tool_path(const std::string& relative_path) {
    const std::filesystem::path arg0 = sys::u8path(common_data.argv0);
    if (!arg0.has_parent_path()) return relative_path;
    return sys::utf8(arg0.parent_path() / sys::u8path(relative_path));
}

std::string format_timestamp(std::chrono::system_clock::time_point t) { return sys::format_local(t); }

void print_line(const std::string& message) { common_data.say(message); }

void log_line(const std::string& message) {
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on the
    // chain of operator+ here once it inlines it.
    std::string line = "[";
    line += format_timestamp(std::chrono::system_clock::now());
    line += "] ";
    line += message;
    print_line(line);
}

void pause_for(std::chrono::milliseconds d) {
    if (d.count() <= 0) return;
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(d);
    common_data.paused_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
}

std::string field_text(const QPointer<QLineEdit>& field) {
    return gui::call(common_data.gui_context.data(),
                     [&field] { return field ? field->text().toStdString() : std::string(); });
}

const QPointer<QObject>& gui_thread() { return common_data.gui_context; }

bool closing() { return common_data.flag_closing.load(); }

std::string n_of(int account) { return std::to_string(account + 1); }
