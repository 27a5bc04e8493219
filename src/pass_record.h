// An account's pass as the seller later finds it: its row in the run
// history, the window's progress bar while it runs, and the desktop notice
// when a daily job ends. Below the run modes, which keep one record a pass.
#pragma once

#include "history.h"
#include "relist.h"

#include <chrono>
#include <filesystem>
#include <string>

// The reason a pass gets when the program ends under it.
inline constexpr const char* closed_pass_reason = "プログラムを終了したため、処理の途中で終わりました";

// An account's pass in the run history and on the window's progress bar,
// from the moment the account's turn comes to its end. A pass left without
// an outcome (the window closed, something unforeseen escaped) is recorded
// as cut short.
class PassRecord {
public:
    PassRecord(history::Mode mode, int account);
    ~PassRecord();
    PassRecord(const PassRecord&) = delete;
    PassRecord& operator=(const PassRecord&) = delete;

    // What the pass tells as it goes, each a write of its own: after each
    // look at the list (and the bar moves), as an action is sent, and as
    // its answer is read.
    PassEvents events();
    void completed() { end(history::Result::Completed, ""); }
    void failed(const std::string& reason) { end(history::Result::Failed, reason); }
    // Keeps the page of the account's browser as it is now, with the words
    // of the step that went wrong, beside the history; never throws.
    void keep_page(const std::string& step, const std::string& problem, const std::string& looked_for);
    // What a mail says of the pages this pass kept; empty when it kept none.
    std::string pages_text() const;

    PassTally tally;

private:
    void end(history::Result result, const std::string& reason);
    int account_;
    long long id_ = 0;
    history::Seconds started_{};
    std::filesystem::path last_page_;
    int pages_ = 0;
    bool told_unsaved_ = false;
    bool ended_ = false;
    bool shown_ = false;
};

// What a daily job's notice says of a pass that went through.
std::string job_done_text(int account, const history::Counts& counts);
// Tells the desktop how a daily job ended: nobody may have watched the
// window. `more` goes in the mail alone, after the text.
void tell_job_end(const std::string& text, bool failure, const std::string& more = {});
// Shows the last failed daily job in the window's line for it, from the
// history, or these words where the history has none.
void show_failed_job(int account, std::chrono::system_clock::time_point when, const std::string& why);
// Shows the last daily job that failed, as the history has it, in the
// window's line for it; false when the history has none to show (or is not
// kept). GUI thread only.
bool show_last_failed_job();
// Says, once, on the console and in the window, which passes the program
// before left unfinished without being closed (killed, a power cut), what
// each had done and that the rest was not done. GUI thread only.
void show_stopped_passes();
