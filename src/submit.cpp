// Sending the two confirmed bulk actions and knowing whether they were
// really sent: apart from the pass, since "sent" is what every delete
// rests on and is read from the page, not from the button.
#include "submit.h"

#include "common_data.h"
#include "common_func.h"
#include "relist.h"
#include "site.h"

#include <functional>
#include <optional>

namespace {

// Put into the page right before the button is clicked: it notes in the
// tab's session storage, which outlives the page, whenever the page posts
// a form or sends a request that is not a plain read, and how the site
// answered a request sent in the background. A button that only went away
// is no proof that anything was sent: a page may reload or redraw the list
// after the dialog without posting.
const char* const watch_posts_script = R"JS(
var key = 'osvenka.post';
try { sessionStorage.removeItem(key); } catch (e) { return false; }
if (!window.__osvenkaWatch) {
  window.__osvenkaWatch = true;
  var mark = function (v) { try { sessionStorage.setItem(key, v); } catch (e) {} };
  var isPost = function (form) { return String(form.method).toLowerCase() === 'post'; };
  var writes = function (m) { m = String(m || 'GET').toUpperCase(); return m !== 'GET' && m !== 'HEAD'; };
  var submit = HTMLFormElement.prototype.submit;
  HTMLFormElement.prototype.submit = function () {
    if (isPost(this)) mark('form');
    return submit.apply(this, arguments);
  };
  window.addEventListener('submit', function (ev) {
    if (!ev.defaultPrevented && ev.target && isPost(ev.target)) mark('form');
  });
  if (window.fetch) {
    var fetch0 = window.fetch;
    window.fetch = function (input, init) {
      var method = (init && init.method) || (input && input.method);
      var answer = fetch0.apply(this, arguments);
      if (writes(method)) {
        mark('sending');
        answer.then(function (r) { mark(r.ok ? 'answered' : 'refused ' + r.status); },
                    function () { mark('failed'); });
      }
      return answer;
    };
  }
  var open0 = XMLHttpRequest.prototype.open, send0 = XMLHttpRequest.prototype.send;
  XMLHttpRequest.prototype.open = function (method) {
    this.__osvenkaMethod = method;
    return open0.apply(this, arguments);
  };
  XMLHttpRequest.prototype.send = function () {
    if (writes(this.__osvenkaMethod)) {
      mark('sending');
      this.addEventListener('loadend', function () {
        mark(this.status >= 200 && this.status < 400 ? 'answered' : 'refused ' + this.status);
      });
    }
    return send0.apply(this, arguments);
  };
}
return true;
)JS";

// What the page noted, and the HTTP status of the page now shown (0 where
// the browser does not tell).
const char* const read_post_script = R"JS(
var v = null;
try { v = sessionStorage.getItem('osvenka.post'); } catch (e) {}
var nav = performance.getEntriesByType('navigation')[0];
return [v || '', nav && typeof nav.responseStatus === 'number' ? nav.responseStatus : 0];
)JS";

struct PostState {
    std::string mark;  // "", "form", "sending", "answered", "refused <status>", "failed"
    int status = 0;
};

// A dialog the page opens next is closed by the driver as it answers; the
// page is then asked again.
bool unless_dialog(const std::function<bool()>& f, bool otherwise) {
    try {
        return f();
    } catch (const wd::WebDriverError& e) {
        if (e.code == wd::ErrorCode::UnexpectedAlertOpen) return otherwise;
        throw;
    }
}

// What the page noted; nullopt while a dialog the page opened next is in
// the way (the driver closes it as it answers), so that it is asked again.
std::optional<PostState> post_state(wd::Session& s) {
    try {
        PostState state;
        const auto v = wd::execute_script(s, read_post_script);
        if (v.is_array() && v.size() == 2 && v[0].is_string() && v[1].is_number_integer()) {
            state.mark = v[0].get<std::string>();
            state.status = v[1].get<int>();
        }
        return state;
    } catch (const wd::WebDriverError& e) {
        if (e.code == wd::ErrorCode::UnexpectedAlertOpen) return std::nullopt;
        throw;
    }
}

// After the dialog was accepted: was the action really posted and
// answered? A post starts within moments of the dialog; its answer comes
// within the page-load bound. Prints what went wrong.
Sent await_post(wd::Session& s, const wd::Element& button, const std::string& dialog) {
    using clock = std::chrono::steady_clock;
    const auto accepted = clock::now();
    for (;;) {
        const bool page_gone = unless_dialog([&] { return wd::element_gone(s, button); }, false);
        const auto read = post_state(s);
        const auto waited = clock::now() - accepted;
        if (!read) {
            // A page that keeps opening dialogs still ends within the bound.
            if (waited >= common_data.timing.page_load) {
                print_line("ダイアログ「" + dialog + "」を閉じたあと、ページが次々にダイアログを開くため、送信を確かめられませんでした。");
                return Sent::Failed;
            }
            pause_for(common_data.timing.dialog_poll);
            continue;
        }
        const PostState& state = *read;
        if (state.mark == "answered") return Sent::Posted;
        if (state.mark == "form" && page_gone) {
            if (state.status < 400) return Sent::Posted;
            print_line("サイトが送信を受け付けませんでした（HTTP " + std::to_string(state.status) + "）。");
            return Sent::Refused;
        }
        if (state.mark.rfind("refused", 0) == 0 || state.mark == "failed") {
            print_line("サイトが送信を受け付けませんでした（" + state.mark + "）。");
            return Sent::Refused;
        }
        if (state.mark.empty()) {
            if (page_gone) {
                print_line("ダイアログ「" + dialog + "」を閉じたあと、ページは読み込み直されましたが、送信はされませんでした。");
                return Sent::Refused;
            }
            if (waited >= common_data.timing.implicit_wait) {
                print_line("ダイアログ「" + dialog + "」を閉じましたが、ページは送信されませんでした。");
                return Sent::Refused;
            }
        } else if (waited >= common_data.timing.page_load) {
            print_line("ダイアログ「" + dialog + "」を閉じて送信しましたが、サイトから応答がありませんでした。");
            return Sent::Failed;
        }
        pause_for(common_data.timing.dialog_poll);
    }
}

// Clicks a button that asks for confirmation, waits for the dialog and
// accepts it; then learns whether the page really posted the action and
// the site answered, since a relist that was never sent must not lead to a
// delete. Any failure prints `failure`.
Sent confirmed_click(int account, const char* css, bool pause_after_click, const char* failure) {
    try {
        auto holder = session_of(account);
        if (!holder) throw wd::WebDriverError(wd::ErrorCode::InvalidSessionId, "invalid session id", "no session", 404);
        wd::Session& s = holder->session();
        const wd::Element button = wd::find_element(s, wd::by_css(css));
        if (wd::execute_script(s, watch_posts_script) != true) {
            // Without the watch nothing could prove the action was sent.
            print_line("ページの送信を確かめられないため、送信しませんでした。");
            print_line(failure);
            return Sent::Failed;
        }
        wd::click(s, button);
        if (pause_after_click) pause_for(common_data.timing.step_pause);
        wd::wait_for_alert(s, common_data.timing.dialog_wait, common_data.timing.dialog_poll, pause_for);
        const std::string dialog = wd::alert_text(s).value_or("");
        pause_for(common_data.timing.step_pause);
        wd::accept_alert(s);
        pause_for(common_data.timing.step_pause);
        const Sent sent = await_post(s, button, dialog);
        if (sent != Sent::Posted) print_line(failure);
        return sent;
    } catch (const wd::Error&) {
        // A browser quit because the tool is closing is no failure to report.
        if (!common_data.flag_closing) print_line(failure);
        return Sent::Failed;
    }
}

}  // namespace

Sent submit(int account) {
    return confirmed_click(account, site::css_submit, true, "一括再出品ボタンのクリックに失敗しました。");
}

Sent delete_rows(int account) {
    return confirmed_click(account, site::css_delete, false, "削除ボタンのクリックに失敗しました。");
}
