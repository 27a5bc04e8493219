// The tool's window and its two run modes: relist now, or every day at a
// chosen time until stopped.
#pragma once

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

// The settings file cannot fill the account fields. what() is the message
// for the user, in Japanese, naming the file.
struct SettingsError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The entry of the tool: builds the window, reads the settings file and runs
// the event loop. Returns the exit status.
int app_main(int argc, char** argv);

// Builds the window and stores its controls in the shared record; needs a
// QApplication.
void build_window();
// Fills the account fields from the settings file beside the executable.
// Throws SettingsError.
void read_inifile();

void dis_all();
void ena_all();
void update_status(const std::string& status, const std::string& fg_color);
void quit_all();
// A "確認" information box, modal to the window; returns once it is closed.
void show_message(const std::string& text);

// A run's end signal, which also tells its worker whether the window still
// shows that run (see common_data.current_run).
using RunSignal = std::shared_ptr<std::atomic<bool>>;

void start_now();
void thread_now(RunSignal run);
bool check_login(const RunSignal& run, int account);
// Makes sure the account has a logged-in browser. On failure it tells the
// user, restores the controls and returns false: the worker must end.
bool prepare_account(const RunSignal& run, int account);

void start_sch();
// The scheduling worker; `run` is this schedule's own stop signal, so that
// a stopped worker ends even when a new schedule has started meanwhile.
void thread_sch(RunSignal run);
void stop_sch();
// The line printed for a difference of seconds: "H:MM:SS", or
// "-1 day, H:MM:SS" when negative.
std::string format_difference(long long seconds);
