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
    // Throws devtools::Error where the tab cannot be held.
    ActionHold(const std::string& socket_url, const std::string& tab, DeleteFacts facts,
               std::chrono::milliseconds timeout);
    ActionHold(const std::string& socket_url, const std::string& tab, RelistFacts facts,
               std::chrono::milliseconds timeout);
    ~ActionHold();
    ActionHold(const ActionHold&) = delete;
    ActionHold& operator=(const ActionHold&) = delete;

    // The tool is about to load the tab's page anew: that one navigation
    // of the main frame goes, whatever its query; everything else is
    // judged as before, until the old page, its timers and its workers are gone.
    void leave();

    // What has left so far, and how it was answered.
    HoldLook look() const;

    struct Record;  // shared with the network layer's thread

private:
    void hold(const std::string& socket_url, const std::string& tab, std::chrono::milliseconds timeout);

    std::shared_ptr<Record> record_;
    std::unique_ptr<devtools::RequestHold> hold_;
};
