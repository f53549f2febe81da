/*
 * Implements a bounded queue between event producers and the page, with all state under one mutex.
 * push queues events while there is room and tells exactly one caller to start a flush. take and
 * batch_done then alternate on the page's thread until the queue is empty. close drops everything
 * and releases the waiters.
 */
#include "core/emission_buffer.hpp"

#include <utility>

namespace quelmar::shell {

EmissionBuffer::Push EmissionBuffer::push(Event&& event) {
    std::lock_guard lock(mutex_);
    if (closed_) return Push::closed;
    if (!has_room()) return Push::full;
    queued_.push_back(std::move(event));
    // A flush already running will reach this event through batch_done, so only the push that
    // finds none running is told to start one.
    if (flushing_) return Push::queued;
    flushing_ = true;
    return Push::queued_start_flush;
}

std::vector<EmissionBuffer::Event> EmissionBuffer::take() {
    std::lock_guard lock(mutex_);
    std::vector<Event> batch;
    batch.swap(queued_);
    // The taken batch still counts against capacity until batch_done. With capacity 4 and 3 taken,
    // one push fits (0+1+3 would reach 4) and the next is full.
    in_flight_ = batch.size();
    if (batch.empty()) flushing_ = false;
    return batch;
}

bool EmissionBuffer::batch_done() {
    std::vector<std::function<void()>> woken;
    bool more = false;
    {
        std::lock_guard lock(mutex_);
        in_flight_ = 0;
        woken.swap(waiters_);
        more = !queued_.empty();
        if (!more) flushing_ = false;
    }
    // Wake-ups run outside the lock because one may push again straight away, and mutex_ is not
    // recursive.
    for (auto& wake : woken) wake();
    return more;
}

void EmissionBuffer::when_room(std::function<void()> wake) {
    {
        std::lock_guard lock(mutex_);
        if (!closed_ && !has_room()) {
            waiters_.push_back(std::move(wake));
            return;
        }
    }
    wake();
}

void EmissionBuffer::close() {
    std::vector<std::function<void()>> woken;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        queued_.clear();
        in_flight_ = 0;
        flushing_ = false;
        woken.swap(waiters_);
    }
    for (auto& wake : woken) wake();
}

}  // namespace quelmar::shell
