// Cooperative interruption of long computations. The core has no notion of signals or of the
// interpreter: the caller hands a poll function to the operation, the operation's long loops ask
// the token at coarse intervals (between radial bins, between fitted quantities) and, once it has
// answered true, stop and return their "interrupted" error. A default token never stops.
#pragma once

#include <atomic>

namespace corvane {

class StopToken {
public:
    // Answers true when the caller wants the computation to end (for the Python frame: a signal
    // handler has raised, typically KeyboardInterrupt).
    using Poll = bool (*)();

    StopToken() = default;
    explicit StopToken(Poll poll) : poll_(poll) {}
    // A token of a worker thread: it reads a flag that the thread which started the work sets
    // (dose_map.hpp). A token is used by one thread; each worker has its own.
    explicit StopToken(const std::atomic<bool>* flag) : flag_(flag) {}

    // Polls the caller; sticky: once true, it stays true without polling again.
    bool stop_requested() const {
        if (!stopped_ && poll_) stopped_ = poll_();
        if (!stopped_ && flag_) stopped_ = flag_->load(std::memory_order_relaxed);
        return stopped_;
    }

private:
    Poll poll_ = nullptr;
    const std::atomic<bool>* flag_ = nullptr;
    mutable bool stopped_ = false;
};

}  // namespace corvane
