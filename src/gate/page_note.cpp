/*
 * Turns the page's JSON answer into a PageNote and works out from its events how the click fared.
 * read_note parses the note text held inside the answer, makes a PageEvent of each object among
 * its events and hands the list to read_click, whose reading fills the base part of the result.
 * Events are weighed in the order noted, so a final state reached early keeps later ones from
 * changing it.
 */
#include "gate/page_note.h"

namespace {

// One request or dialog as the page noted it (watch_posts.js writes them).
PageEvent page_event(const nlohmann::json& e) {
    PageEvent out;
    const auto text = [&](const char* key) {
        return e.contains(key) && e[key].is_string() ? e[key].get<std::string>() : std::string();
    };
    out.alert = text("kind") == "alert";
    out.caused = e.value("caused", false);
    out.request = {text("method"), text("url"), text("type"), text("contentType"), text("body"), e.value("known", false)};
    out.read = e.value("read", false);
    out.navigates = e.value("navigates", false);
    if (e.contains("status") && e["status"].is_number_integer()) out.status = e["status"].get<int>();
    return out;
}

}  // namespace

ClickReading read_click(const std::vector<PageEvent>& events, const RelistFacts* relist) {
    ClickReading c;
    bool alerted = false;
    for (const auto& e : events) {
        if (e.alert) {
            if (e.caused && !c.final()) c.state = ClickState::Alert;
            alerted = true;
            continue;
        }
        if (e.request.resource_type == "Ping") continue;
        // An unread request counts as pending before anyone can tell whether it is the action, and
        // even after a final state.
        if (!e.read) {
            ++c.pending;
            continue;
        }
        std::set<std::string> rows;
        if (relist) {
            // After any dialog, caused by the click or not, no later request is taken as the
            // relist; a delete has no such stop.
            if (alerted || c.final()) continue;
            rows = relist_rows_carried(e.request, *relist);
            if (rows.empty()) continue;
        } else if (!judged_request(e.request)) {
            continue;
        }
        if (e.navigates) {
            if (!c.final()) {
                c.carried.insert(rows.begin(), rows.end());
                c.state = ClickState::Navigates;
            }
            continue;
        }
        if (!e.status) {
            ++c.pending;
            continue;
        }
        if (c.final()) continue;
        if (*e.status >= 200 && *e.status < 400) {
            c.carried.insert(rows.begin(), rows.end());
            // Navigates outlasts an answered request, since settle() must still wait for the next
            // page: a 200 after a form's submission only adds its rows.
            if (c.state != ClickState::Navigates) c.state = ClickState::Answered;
        } else {
            c.state = *e.status ? ClickState::Refused : ClickState::Failed;
            c.status = *e.status;
        }
    }
    return c;
}

PageNote read_note(const nlohmann::json& answer, const RelistFacts* relist) {
    PageNote out;
    if (!answer.is_object()) return out;
    if (answer.contains("status") && answer["status"].is_number_integer()) out.page_status = answer["status"].get<int>();
    out.handled = answer.value("handled", false);
    if (answer.contains("again") && answer["again"].is_string()) out.again = answer["again"].get<std::string>();
    // Parsing without exceptions turns broken text into a discarded value, which fails is_object()
    // below; the fields read above are kept all the same.
    const auto note = answer.contains("note") && answer["note"].is_string()
                          ? nlohmann::json::parse(answer["note"].get<std::string>(), nullptr, false)
                          : nlohmann::json();
    if (!note.is_object() || !note.contains("events") || !note["events"].is_array()) return out;
    std::vector<PageEvent> events;
    for (const auto& e : note["events"])
        if (e.is_object()) events.push_back(page_event(e));
    static_cast<ClickReading&>(out) = read_click(events, relist);
    return out;
}
