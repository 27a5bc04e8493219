// Helpers shared by the tool's modules: the path beside the executable and
// the console log.
#pragma once

#include <chrono>
#include <string>

// The directory of argument 0 joined with `relative_path`; the bare
// relative path when argument 0 has no directory part.
std::string tool_path(const std::string& relative_path);

// "YYYY-MM-DD HH:MM:SS.ffffff" in local time; without the fraction when the
// microseconds are zero.
std::string format_timestamp(std::chrono::system_clock::time_point t);

// A log line: "[" + time stamp + "] " + message.
void log_line(const std::string& message);
// A plain line: the message alone.
void print_line(const std::string& message);

// The fixed pauses of the tool.
void pause_for(std::chrono::milliseconds d);

class QLineEdit;
template <typename T>
class QPointer;

// The text of a field, read on the GUI thread; empty when the field is gone.
std::string field_text(const QPointer<QLineEdit>& field);

class QObject;
// The object through which workers reach the GUI thread.
const QPointer<QObject>& gui_thread();
// The window is closing: workers stop quietly.
bool closing();
// The account number shown and logged for an account index: "1" for 0.
std::string n_of(int account);
