/*
 * Keeps a sound-server connection alive on a libpulse loop thread and runs other threads' work
 * there. A posted function goes into a locked queue, an eventfd write wakes the loop, and
 * drainPosted() runs the queue with the context, or with nullptr when there is none. onState()
 * drives the life cycle: ready publishes the connection, tells listeners and drains the queue;
 * failure drops the context, does the same with the bad news and arms a timer that calls connect()
 * again. Context and timers are touched with the loop lock held, while the queue and the listener
 * maps have their own mutexes.
 */
#include "audio/pulse_context.h"

#include <pulse/mainloop-api.h>
#include <pulse/proplist.h>
#include <pulse/subscribe.h>
#include <pulse/timeval.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <stdexcept>
#include <vector>

namespace quorilo::audio {

namespace {

// Holds the loop lock for a scope (the caller must not be on the loop's thread).
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

// The cast is needed because OR-ing the enumerators gives an int in C++. Facilities left out here,
// such as cards and modules, never reach the listeners.
constexpr auto kSubscriptionMask = static_cast<pa_subscription_mask_t>(
    PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK_INPUT |
    PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT | PA_SUBSCRIPTION_MASK_CLIENT | PA_SUBSCRIPTION_MASK_SERVER);

}  // namespace

PulseContext::PulseContext(std::string server, std::string clientName)
    : server_(std::move(server)), clientName_(std::move(clientName)), clientIndex_(PA_INVALID_INDEX) {
    loop_ = pa_threaded_mainloop_new();
    // Non-blocking matters: the wake handler reads until a read fails, and a blocking descriptor
    // would hang the loop there.
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (!loop_ || wakeFd_ < 0) throw std::runtime_error("cannot make the sound-server loop");
    pa_threaded_mainloop_set_name(loop_, "quorilo-pulse");
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    // Posted work wakes the loop through an eventfd, so posting never takes the loop lock.
    wakeEvent_ = api->io_new(
        api, wakeFd_, PA_IO_EVENT_INPUT,
        [](pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* self) {
            uint64_t n;
            // The first read takes the whole count and resets it, the next fails and ends the
            // loop. Three quick posts may thus give one wake with n = 3, and a single drain runs
            // all three.
            while (::read(fd, &n, sizeof n) > 0) {
            }
            static_cast<PulseContext*>(self)->drainPosted();
        },
        this);
    {
        LoopLock lock(loop_);
        connect();
    }
    if (pa_threaded_mainloop_start(loop_) < 0) throw std::runtime_error("cannot start the sound-server loop");
}

PulseContext& PulseContext::shared() {
    // Allocated and never deleted, so the destructor does not run at exit and late users still
    // find a live object.
    static auto* context = new PulseContext();
    return *context;
}

PulseContext::~PulseContext() {
    pa_threaded_mainloop_lock(loop_);
    // Set under the lock, so from here on neither scheduleReconnect() nor the retry timer starts a
    // new connection.
    stopping_ = true;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    if (retryEvent_) api->time_free(static_cast<pa_time_event*>(retryEvent_));
    retryEvent_ = nullptr;
    if (context_) {
        // Cleared before the disconnect, which ends the context and would otherwise enter
        // onState() and drop the context a second time.
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    if (wakeEvent_) api->io_free(static_cast<pa_io_event*>(wakeEvent_));
    wakeEvent_ = nullptr;
    // Stopping waits for the loop thread to finish, and that thread needs the lock to do so;
    // holding it here would deadlock.
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    ::close(wakeFd_);
    // Work posted but never run still owns captures; it goes with the queue.
}

void PulseContext::connect() {
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, clientName_.c_str());
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "quorilo");
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), clientName_.c_str(), props);
    pa_proplist_free(props);
    if (!context_) return scheduleReconnect();
    pa_context_set_state_callback(
        context_, [](pa_context*, void* self) { static_cast<PulseContext*>(self)->onState(); }, this);
    pa_context_set_subscribe_callback(
        context_,
        [](pa_context*, pa_subscription_event_type_t event, uint32_t index, void* data) {
            auto* self = static_cast<PulseContext*>(data);
            // Held for the whole dispatch, so a removal from another thread waits until it ends.
            // The mutex is recursive, which lets a listener add or remove listeners from inside
            // its call.
            std::lock_guard lock(self->listenersLock_);
            // Copy the ids: a listener may remove itself or others while it runs.
            std::vector<ListenerId> ids;
            for (const auto& [id, _] : self->subscriptionListeners_) ids.push_back(id);
            for (ListenerId id : ids) {
                // Looked up again because an earlier listener may have removed this one. A
                // listener added during the dispatch is not in the copied ids and first hears the
                // next event.
                auto it = self->subscriptionListeners_.find(id);
                if (it != self->subscriptionListeners_.end()) it->second(event, index);
            }
        },
        this);
    if (pa_context_connect(context_, server_.empty() ? nullptr : server_.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                           nullptr) < 0) {
        // A connect that fails at once is handled like a later loss, so the retry is armed in one
        // place.
        onState();
    }
}

void PulseContext::onState() {
    // After a failed connect the state callback may already have dropped the context; the direct
    // call from connect() then ends here.
    if (!context_) return;
    const pa_context_state_t state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_READY) {
        clientIndex_ = pa_context_get_index(context_);
        // Index and generation are stored before connected_, so a thread that sees connected_ true
        // also sees the values of this connection.
        ++generation_;
        connected_ = true;
        // Dropping our reference does not cancel the request; no one waits for its result.
        if (auto* op = pa_context_subscribe(context_, kSubscriptionMask, nullptr, nullptr)) pa_operation_unref(op);
        notifyConnection(true);
        drainPosted();
        return;
    }
    if (state != PA_CONTEXT_FAILED && state != PA_CONTEXT_TERMINATED) return;
    // Only a connection that had been ready is reported lost. Retries against an absent server
    // fail without telling the listeners again.
    const bool wasUp = connected_.exchange(false);
    clientIndex_ = PA_INVALID_INDEX;
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_unref(context_);
    context_ = nullptr;
    if (wasUp) notifyConnection(false);
    // Work that waited for a connection runs now, told there is none.
    drainPosted();
    scheduleReconnect();
}

void PulseContext::scheduleReconnect() {
    if (stopping_) return;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    timeval when;
    // libpulse adds microseconds, so the 500 ms delay becomes 500000.
    pa_timeval_add(pa_gettimeofday(&when), std::chrono::microseconds(kReconnectDelay).count());
    // One timer at most: a second request moves the pending one instead of adding another.
    if (retryEvent_) {
        api->time_restart(static_cast<pa_time_event*>(retryEvent_), &when);
        return;
    }
    retryEvent_ = api->time_new(
        api, &when,
        [](pa_mainloop_api* a, pa_time_event* e, const timeval*, void* data) {
            auto* self = static_cast<PulseContext*>(data);
            a->time_free(e);
            // Cleared before connect(), which may schedule a retry itself and would otherwise
            // restart the event just freed.
            self->retryEvent_ = nullptr;
            if (!self->stopping_ && !self->context_) self->connect();
        },
        this);
}

void PulseContext::notifyConnection(bool up) {
    std::lock_guard lock(listenersLock_);
    std::vector<ListenerId> ids;
    for (const auto& [id, _] : connectionListeners_) ids.push_back(id);
    for (ListenerId id : ids) {
        auto it = connectionListeners_.find(id);
        if (it != connectionListeners_.end()) it->second(up);
    }
}

void PulseContext::drainPosted() {
    // While connecting, posted work waits for the outcome (ready or failed).
    if (context_ && !connected_) {
        const auto state = pa_context_get_state(context_);
        // A context still connecting or authorizing counts as good, so the queue stays put and
        // onState() drains it later. With no context at all, between retries, work runs at once
        // with nullptr.
        if (state != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state)) return;
    }
    for (;;) {
        std::function<void(pa_context*)> fn;
        {
            std::lock_guard lock(postedLock_);
            if (posted_.empty()) return;
            // Taken out so that it runs without the queue lock and may post more; such work is
            // picked up by this same loop, in order.
            fn = std::move(posted_.front());
            posted_.pop_front();
        }
        fn(connected_ ? context_ : nullptr);
    }
}

void PulseContext::post(std::function<void(pa_context*)> fn) {
    {
        std::lock_guard lock(postedLock_);
        posted_.push_back(std::move(fn));
    }
    // Written after the push, so the woken loop finds the work. If the counter is full the write
    // fails, but the descriptor is then readable already and a wake is due.
    const uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
}

// A timeout does not cancel the work: `fn` may still run, or finish, after false was returned, so
// whatever it captures must outlive this call.
bool PulseContext::call(Call fn, std::chrono::milliseconds timeout) {
    // Waiting here would block the very thread that has to run `fn`.
    if (pa_threaded_mainloop_in_thread(loop_)) throw std::logic_error("PulseContext::call on the sound-server thread");
    struct Waiter {
        std::mutex lock;
        std::condition_variable cv;
        bool done = false;
    };
    // Shared with the posted work, so a `done` that comes after the timeout still has a waiter to
    // write to.
    auto waiter = std::make_shared<Waiter>();
    post([fn = std::move(fn), waiter](pa_context* c) {
        fn(c, [waiter] {
            std::lock_guard lock(waiter->lock);
            waiter->done = true;
            waiter->cv.notify_all();
        });
    });
    std::unique_lock lock(waiter->lock);
    // The predicate covers a `done` that came before the wait began, and its value at the deadline
    // is the result.
    return waiter->cv.wait_for(lock, timeout, [&] { return waiter->done; });
}

bool PulseContext::waitConnected(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Polled every 10 ms, with the state checked before the deadline: a zero timeout just reports
    // the present state.
    while (!connected_) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The listener hears changes only. If the context is already ready it is not told so, and the
// caller has to ask connected().
PulseContext::ListenerId PulseContext::addConnectionListener(ConnectionListener listener) {
    std::lock_guard lock(listenersLock_);
    const ListenerId id = nextId_++;
    connectionListeners_.emplace(id, std::move(listener));
    return id;
}

PulseContext::ListenerId PulseContext::addSubscriptionListener(SubscriptionListener listener) {
    std::lock_guard lock(listenersLock_);
    const ListenerId id = nextId_++;
    subscriptionListeners_.emplace(id, std::move(listener));
    return id;
}

// Both kinds draw ids from one counter, so an id is in at most one map and erasing from both is
// enough. An unknown id does nothing.
void PulseContext::removeListener(ListenerId id) {
    std::lock_guard lock(listenersLock_);
    connectionListeners_.erase(id);
    subscriptionListeners_.erase(id);
}

}  // namespace quorilo::audio
