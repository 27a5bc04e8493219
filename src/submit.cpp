#include "submit.h"

#include "common_data.h"
#include "common_func.h"
#include "relist.h"

namespace {

// Clicks a button that asks for confirmation, waits for the dialog and
// accepts it. Any failure prints `failure` and returns false: the pass must
// know, since a relist that was never sent must not lead to a delete.
bool confirmed_click(int account, const char* css, bool pause_after_click, const char* failure) {
    try {
        auto holder = session_of(account);
        if (!holder) throw wd::WebDriverError(wd::ErrorCode::InvalidSessionId, "invalid session id", "no session", 404);
        wd::Session& s = holder->session();
        wd::click(s, wd::find_element(s, wd::by_css(css)));
        if (pause_after_click) pause_for(common_data.timing.step_pause);
        wd::wait_for_alert(s, common_data.timing.dialog_wait, common_data.timing.dialog_poll, pause_for);
        pause_for(common_data.timing.step_pause);
        wd::accept_alert(s);
        pause_for(common_data.timing.step_pause);
        return true;
    } catch (const wd::Error&) {
        print_line(failure);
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
