// The tool's one window, apart from the runs it starts: a button is handed
// the function it calls.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

inline constexpr const char* idle_status = "待機中";

// What the window's buttons and its close request call.
struct WindowActions {
    std::function<void()> start_now, start_sch, stop_sch, close;
    std::function<void()> check_site;  // the frame 「今すぐ再出品する」's 「サイトの確認」
};

class QTranslator;
// Loads Qt's own Japanese texts (the file dialog, OK and キャンセル) into
// `translator`, from Qt's translations or a translations folder beside the
// program: the sellers read Japanese whatever the system's language.
// False where none is found; Qt then speaks English.
bool load_qt_japanese(QTranslator& translator);

// Builds the window and stores its controls in the shared record; needs a
// QApplication.
void make_window(const WindowActions& actions);
// "Osvenka", and for the demo build "Osvenka（デモ）": a seller trying the
// demo beside the real tool tells the two windows apart.
const char* window_title();
// The daily schedule frame's check box.
inline constexpr const char* resume_box_text = "パソコンを起動したら再開する";

// GUI thread only. The status line is replaced as a whole.
void set_status_label(const std::string& status, const char* color);
// The status line's text and style sheet, for restore_status_label.
std::pair<std::string, std::string> status_label();
void restore_status_label(const std::string& text, const std::string& style);
// The last daily job that failed, in one line under the status line.
void set_failure_label(const std::string& text);
// The schedule armed again at this start, in one line under the status line;
// an empty text takes the line away.
void set_resumed_label(const std::string& text);
// The passes a program that was not closed (killed, a power cut) left
// unfinished, under the status line; an empty text takes the line away.
void set_stopped_label(const std::string& text);
// The pass of an account under way, under the status line: the rows worked
// off against the count it found first, and what remains. GUI thread only.
void set_progress(int account, std::optional<long long> first, std::optional<long long> remaining);
void hide_progress();
// What a daily job did, told on the desktop: by the system tray where there
// is one, and by the window's title until the window is next activated. A
// failure stays on the tray icon until it is clicked. GUI thread only.
void show_notice(const std::string& text, bool failure);
// The run history in a window of its own, newest first. GUI thread only.
void open_history_window();
// Locks or unlocks the controls that start or configure a run.
void switch_controls(bool enabled);
// A "確認" box over the window; returns once it is closed.
void open_message_box(const std::string& text);
// A "確認" box over the window that nothing waits for: it stays until the
// seller closes it, or the window closes. GUI thread only.
void open_notice_box(const std::string& text);
// The window's own title again, a notice in it having been seen. GUI thread only.
void title_seen();

// From any thread: carried out on the GUI thread while the caller waits.
void dis_all();
void ena_all();
void update_status(const std::string& status, const std::string& fg_color);
void show_message(const std::string& text);
