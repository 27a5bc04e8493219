#include "common_func.h"

#include "common_data.h"
#include "platform/gui_call.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <thread>

std::string tool_path(const std::string& relative_path) {
    const std::filesystem::path arg0(common_data.argv0);
    if (!arg0.has_parent_path()) return relative_path;
    return (arg0.parent_path() / relative_path).string();
}

std::string format_timestamp(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto secs = time_point_cast<seconds>(t);
    auto micros = duration_cast<microseconds>(t - secs).count();
    std::time_t tt = system_clock::to_time_t(secs);
    if (micros < 0) {  // before the epoch the remainder comes out negative
        micros += 1000000;
        tt -= 1;
    }
    std::tm tm{};
    localtime_r(&tt, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    std::string out = buf;
    if (micros != 0) {
        char frac[16];
        std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(micros));
        out += frac;
    }
    return out;
}

void print_line(const std::string& message) {
    std::lock_guard lock(common_data.console_mutex);
    common_data.console(message);
}

void log_line(const std::string& message) {
    print_line("[" + format_timestamp(std::chrono::system_clock::now()) + "] " + message);
}

void pause_for(std::chrono::milliseconds d) {
    if (d.count() > 0) std::this_thread::sleep_for(d);
}

std::string field_text(const QPointer<QLineEdit>& field) {
    return gui::call(common_data.gui_context.data(),
                     [&field] { return field ? field->text().toStdString() : std::string(); });
}
