// A bulk action read where it leaves the browser, whatever the page's own
// scripts do: from the tool's click until the answer has been read, every
// request the tab sends waits at the network layer and is judged there. A
// delete goes only when it carries named rows and nothing else; a relist
// always goes. What left carrying the action's rows (a relist's with the
// form's values as the tool set them) is what the action sent; which
// request the click caused, only the page knows.
#pragma once

#include "gate/judge.h"
#include "gate/settle.h"

#include <chrono>
#include <memory>
#include <string>

namespace devtools {
class RequestHold;
}

class ActionHold {
public:
    // A rehearsal judges each request as the action would have it judged,
    // notes what would have gone, and lets none of them go.
    enum class Mode { Act, Rehearse };
    // Throws devtools::Error where the tab cannot be held.
    ActionHold(const std::string& socket_url, const std::string& tab, DeleteFacts facts,
               std::chrono::milliseconds timeout, Mode mode = Mode::Act);
    ActionHold(const std::string& socket_url, const std::string& tab, RelistFacts facts,
               std::chrono::milliseconds timeout, Mode mode = Mode::Act);
    // A rehearsal's hold: until it is told what to judge as (judge_as),
    // every request that writes or carries a query is refused.
    ActionHold(const std::string& socket_url, const std::string& tab, std::chrono::milliseconds timeout);
    ~ActionHold();
    ActionHold(const ActionHold&) = delete;
    ActionHold& operator=(const ActionHold&) = delete;

    // The tool is about to load the tab's page anew: that one navigation
    // of the main frame goes, whatever its query; everything else is
    // judged as before, until the old page, its timers and its workers are gone.
    void leave();

    // What has left so far, and how it was answered.
    HoldLook look() const;

    // A rehearsal's next action: judged from now on as that action's own
    // requests would be, what was seen before forgotten.
    void judge_as(RelistFacts facts);
    void judge_as(DeleteFacts facts);
    // Of a rehearsal: the requests kept from the site since the hold began.
    int refused_total() const;

    struct Record;  // shared with the network layer's thread

private:
    void hold(const std::string& socket_url, const std::string& tab, std::chrono::milliseconds timeout);

    std::shared_ptr<Record> record_;
    std::unique_ptr<devtools::RequestHold> hold_;
};
