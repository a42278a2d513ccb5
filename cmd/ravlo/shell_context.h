// A cancellable scope for the work of one shell run. Cancelling it runs the callbacks registered
// with onCancel (once), makes doneFd() readable, and cancels every scope derived from it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace ravlo {

class shellContext {
public:
    // A new scope; when `parent` is set, cancelling the parent cancels this one too. Throws
    // std::system_error when no descriptor is to be had.
    static std::shared_ptr<shellContext> make(const std::shared_ptr<shellContext>& parent = nullptr);
    ~shellContext();
    shellContext(const shellContext&) = delete;
    shellContext& operator=(const shellContext&) = delete;

    // Idempotent.
    void cancel();
    bool cancelled() const;
    // Readable once the scope is cancelled.
    int doneFd() const { return done_; }

    using callbackId = uint64_t;
    // Runs `fn` on cancellation, at once (returning 0) when that has already happened.
    callbackId onCancel(std::function<void()> fn);
    void forget(callbackId id);

private:
    shellContext();

    mutable std::mutex mu_;
    bool cancelled_ = false;
    int done_ = -1;
    callbackId next_ = 1;
    std::map<callbackId, std::function<void()>> callbacks_;
    std::weak_ptr<shellContext> parent_;
    callbackId parentLink_ = 0;
};

}  // namespace ravlo
