// Cooperative interruption of long computations. The core has no notion of signals or of the
// interpreter: the caller hands a poll function to the operation, the operation's long loops ask
// the token at coarse intervals (between radial bins, between fitted quantities) and, once it has
// answered true, stop and return their "interrupted" error. A default token never stops.
#pragma once

#include <atomic>
#include <cstddef>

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
    // A token that also takes progress reports: `report(context, done, total)` (in the
    // operation's own units of work), which answers true to stop, like the poll.
    using Report = bool (*)(void* context, std::size_t done, std::size_t total);
    StopToken(Poll poll, Report report, void* context) : poll_(poll), report_(report), context_(context) {}

    // Reports progress to a token that takes it (at the operation's polls and at its end).
    void progress(std::size_t done, std::size_t total) const {
        if (!stopped_ && report_ && report_(context_, done, total)) stopped_ = true;
    }

    // Polls the caller; sticky: once true, it stays true without polling again.
    bool stop_requested() const {
        if (!stopped_ && poll_) stopped_ = poll_();
        if (!stopped_ && flag_) stopped_ = flag_->load(std::memory_order_relaxed);
        return stopped_;
    }

private:
    Poll poll_ = nullptr;
    const std::atomic<bool>* flag_ = nullptr;
    Report report_ = nullptr;
    void* context_ = nullptr;
    mutable bool stopped_ = false;
};

}  // namespace corvane
