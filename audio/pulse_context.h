#pragma once
// The program's one connection to the sound server: a libpulse threaded main
// loop and context. It connects on its own thread, and when the server goes
// away (a restart, a crash) it tells its listeners and connects again.
//
// Threads: every callback runs on the sound-server thread with the loop locked.
// post() never blocks, so the main thread can use it freely; call() waits for
// an answer and is for worker threads only.
#include <pulse/context.h>
#include <pulse/thread-mainloop.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace quorilo::audio {

class PulseContext {
public:
    using ListenerId = uint64_t;
    // Told true when the context becomes ready, false when a ready context is lost.
    using ConnectionListener = std::function<void(bool up)>;
    // A server event: facility and type bits as libpulse gives them, and the object's index.
    using SubscriptionListener = std::function<void(pa_subscription_event_type_t event, uint32_t index)>;
    // Given the context (nullptr while disconnected) and a completion to call once
    // the work is answered, on the sound-server thread.
    using Call = std::function<void(pa_context*, std::function<void()> done)>;

    static constexpr std::chrono::milliseconds kReconnectDelay{500};

    // `server` as libpulse takes it ("unix:/path"); empty: libpulse's default ($PULSE_SERVER,
    // then the user's socket). Never autospawns a server.
    explicit PulseContext(std::string server = {}, std::string clientName = "Quorilo");
    ~PulseContext();
    PulseContext(const PulseContext&) = delete;

    // The program's connection, made on first use with libpulse's default server.
    static PulseContext& shared();
    PulseContext& operator=(const PulseContext&) = delete;

    // Runs `fn` on the sound-server thread with the loop locked; `fn` gets nullptr
    // while disconnected. Never blocks; callable from any thread.
    void post(std::function<void(pa_context*)> fn);

    // Runs `fn` like post() and waits until it calls `done` or `timeout` passes.
    // False on timeout. Worker threads only: never the main or the sound-server thread.
    bool call(Call fn, std::chrono::milliseconds timeout);

    // Waits until the context is ready; false after `timeout`. Worker threads and tests only.
    bool waitConnected(std::chrono::milliseconds timeout);

    ListenerId addConnectionListener(ConnectionListener listener);
    ListenerId addSubscriptionListener(SubscriptionListener listener);
    // After it returns, the listener is not running and never runs again.
    void removeListener(ListenerId id);

    // Whether the context is ready now (it may change at any moment).
    bool connected() const { return connected_.load(); }
    // The server's index for this client; PA_INVALID_INDEX while disconnected.
    uint32_t clientIndex() const { return clientIndex_.load(); }
    // Counts connections made so far; a stream made under an older one is dead.
    uint64_t generation() const { return generation_.load(); }

    // For code that makes streams: lock it, or be on the sound-server thread.
    pa_threaded_mainloop* loop() { return loop_; }
    const std::string& clientName() const { return clientName_; }

private:
    void connect();
    void scheduleReconnect();
    void onState();
    void drainPosted();
    void notifyConnection(bool up);

    std::string server_;
    std::string clientName_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;  // touched only on the sound-server thread or under the lock
    std::atomic<bool> connected_{false};
    std::atomic<uint32_t> clientIndex_;
    std::atomic<uint64_t> generation_{0};
    bool stopping_ = false;

    std::mutex postedLock_;
    std::deque<std::function<void(pa_context*)>> posted_;
    int wakeFd_ = -1;
    void* wakeEvent_ = nullptr;  // pa_io_event
    void* retryEvent_ = nullptr;  // pa_time_event

    std::recursive_mutex listenersLock_;
    std::map<ListenerId, ConnectionListener> connectionListeners_;
    std::map<ListenerId, SubscriptionListener> subscriptionListeners_;
    ListenerId nextId_ = 1;
};

}  // namespace quorilo::audio
