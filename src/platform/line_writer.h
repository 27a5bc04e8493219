// Lines handed to one writer thread, which passes them on in order to a
// sink that may block (a console nobody reads, a stalled pipe): whoever
// hands a line over never waits for the sink.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace lines {

class Writer {
public:
    using Sink = std::function<void(const std::string&)>;
    // The line that stands for `n` lines dropped.
    using DroppedNote = std::function<std::string(std::size_t n)>;
    // At most `max_queued` lines wait for the sink; beyond that the oldest
    // are dropped, and the note saying how many takes their place.
    Writer(Sink sink, std::size_t max_queued, DroppedNote note);
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    // Drains what it can within a second, then leaves the thread to the
    // process's end if the sink still blocks.
    ~Writer();

    void push(std::string line);
    // Waits until every line handed over so far has been passed on, at
    // most `limit`; true when all were.
    bool drain(std::chrono::milliseconds limit);

private:
    // Shared with the thread, which may outlive the writer in a sink that
    // never returns.
    struct State {
        Sink sink;
        DroppedNote note;
        std::size_t max_queued;
        std::mutex mutex;
        std::condition_variable wake, done;
        std::deque<std::string> queue;
        std::size_t dropped = 0;
        bool writing = false;
        bool stop = false;
    };
    static void run(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace lines
