/*
 * A scope is a flag and a callback map guarded by one mutex, plus an eventfd for threads that
 * poll. The first cancel() sets the flag, empties the map, signals the descriptor and then runs
 * the callbacks. A derived scope is just one more callback on its parent, so cancellation travels
 * down, not up.
 */
#include "shell_context.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace ravlo {

// Without its descriptor a scope could not wake the threads that wait on it.
shellContext::shellContext() : done_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (done_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

std::shared_ptr<shellContext> shellContext::make(const std::shared_ptr<shellContext>& parent) {
    std::shared_ptr<shellContext> ctx(new shellContext());
    if (parent) {
        // Held weakly, so the parent's map does not keep a finished child alive. If the parent is
        // already cancelled, onCancel runs the callback right here and returns 0, which the
        // destructor reads as nothing to forget.
        std::weak_ptr<shellContext> child = ctx;
        ctx->parent_ = parent;
        ctx->parentLink_ = parent->onCancel([child] {
            if (auto c = child.lock()) c->cancel();
        });
    }
    return ctx;
}

shellContext::~shellContext() {
    if (auto parent = parent_.lock(); parent && parentLink_ != 0) parent->forget(parentLink_);
    ::close(done_);
}

void shellContext::cancel() {
    std::vector<std::function<void()>> run;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (cancelled_) return;
        cancelled_ = true;
        // Taken out under the lock but run after it: a callback may call back into this scope, and
        // mu_ is not recursive.
        for (auto& [id, fn] : callbacks_) run.push_back(std::move(fn));
        callbacks_.clear();
    }
    uint64_t one = 1;
    (void)!::write(done_, &one, sizeof one);
    for (auto& fn : run) fn();
}

bool shellContext::cancelled() const {
    std::lock_guard<std::mutex> lock(mu_);
    return cancelled_;
}

shellContext::callbackId shellContext::onCancel(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!cancelled_) {
            callbackId id = next_++;
            callbacks_.emplace(id, std::move(fn));
            return id;
        }
    }
    fn();
    return 0;
}

void shellContext::forget(callbackId id) {
    std::lock_guard<std::mutex> lock(mu_);
    callbacks_.erase(id);
}

}  // namespace ravlo
