/*
 * Moves lines from callers to a sink that may block, through a bounded queue. push holds the mutex
 * just long enough to append a line and wake the thread in run, which swaps out the whole queue
 * and calls the sink unlocked. The flag writing covers that batch, so drain waits for both an
 * empty queue and an idle sink.
 */
#include "platform/line_writer.h"

#include <utility>

namespace lines {

Writer::Writer(Sink sink, std::size_t max_queued, DroppedNote note) : state_(std::make_shared<State>()) {
    state_->sink = std::move(sink);
    state_->note = std::move(note);
    // A limit of 0 becomes 1, since push would otherwise call pop_front on an empty queue.
    state_->max_queued = max_queued == 0 ? 1 : max_queued;
    thread_ = std::thread([state = state_] { run(state); });
}

Writer::~Writer() {
    const bool written = drain(std::chrono::seconds(1));
    {
        std::lock_guard lock(state_->mutex);
        state_->stop = true;
    }
    state_->wake.notify_all();
    // A sink that still blocks keeps its thread: waiting for it would block
    // the very end the queue is there to spare.
    if (written) thread_.join();
    else thread_.detach();
}

void Writer::push(std::string line) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->queue.size() >= state_->max_queued) {
            state_->queue.pop_front();
            ++state_->dropped;
        }
        state_->queue.push_back(std::move(line));
    }
    state_->wake.notify_one();
}

bool Writer::drain(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    return state_->done.wait_for(lock, limit, [this] { return state_->queue.empty() && !state_->writing; });
}

void Writer::run(const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->wake.wait(lock, [&] { return state->stop || !state->queue.empty(); });
        if (state->queue.empty()) return;  // stopped, and everything written
        std::deque<std::string> batch;
        batch.swap(state->queue);
        const std::size_t dropped = std::exchange(state->dropped, 0);
        // Set before unlocking: the queue is already empty here, and drain would otherwise return
        // true with the batch still unwritten.
        state->writing = true;
        lock.unlock();
        // The note goes first because the dropped lines were older than everything in this batch.
        if (dropped > 0 && state->note) state->sink(state->note(dropped));
        for (const auto& line : batch) state->sink(line);
        lock.lock();
        state->writing = false;
        if (state->queue.empty()) state->done.notify_all();
    }
}

}  // namespace lines
