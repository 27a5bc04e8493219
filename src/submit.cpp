#include "submit.h"

#include "common_data.h"
#include "common_func.h"
#include "relist.h"

namespace {

// Whether the page of `button` went away. A dialog the page opens next is
// closed by the driver as it answers; the page is then asked again.
bool gone(wd::Session& s, const wd::Element& button) {
    try {
        return wd::element_gone(s, button);
    } catch (const wd::WebDriverError& e) {
        if (e.code == wd::ErrorCode::UnexpectedAlertOpen) return false;
        throw;
    }
}

// Clicks a button that asks for confirmation, waits for the dialog and
// accepts it. Returns true only when the page then really sent the form:
// the clicked button's page went away. A dialog that only says what is
// missing ("nothing selected", "enter a price") leaves the page where it
// was, and the pass must know, since a relist that was never sent must not
// lead to a delete. Any failure prints `failure` and returns false.
bool confirmed_click(int account, const char* css, bool pause_after_click, const char* failure) {
    try {
        auto holder = session_of(account);
        if (!holder) throw wd::WebDriverError(wd::ErrorCode::InvalidSessionId, "invalid session id", "no session", 404);
        wd::Session& s = holder->session();
        const wd::Element button = wd::find_element(s, wd::by_css(css));
        wd::click(s, button);
        if (pause_after_click) pause_for(common_data.timing.step_pause);
        wd::wait_for_alert(s, common_data.timing.dialog_wait, common_data.timing.dialog_poll, pause_for);
        const std::string dialog = wd::alert_text(s).value_or("");
        pause_for(common_data.timing.step_pause);
        wd::accept_alert(s);
        pause_for(common_data.timing.step_pause);
        const auto deadline = std::chrono::steady_clock::now() + common_data.timing.dialog_wait;
        while (!gone(s, button)) {
            if (std::chrono::steady_clock::now() >= deadline) {
                print_line("ダイアログ「" + dialog + "」を閉じましたが、ページは送信されませんでした。");
                print_line(failure);
                return false;
            }
            pause_for(common_data.timing.dialog_poll);
        }
        return true;
    } catch (const wd::Error&) {
        // A browser quit because the tool is closing is no failure to report.
        if (!common_data.flag_closing) print_line(failure);
        return false;
    }
}

}  // namespace

bool submit(int account) {
    return confirmed_click(account, ".btn.btn-primary", true, "一括再出品ボタンのクリックに失敗しました。");
}

bool delete_rows(int account) {
    return confirmed_click(account, ".deleteButton.btn.btn-danger", false, "削除ボタンのクリックに失敗しました。");
}
