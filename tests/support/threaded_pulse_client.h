#pragma once
// A test client's own connection to the sound server, on a threaded main loop:
// its context is ready once constructed (or it throws, leaving nothing), and the
// stream made through it is disconnected before the context when it goes. The
// stream's callbacks run on the loop's thread, under the lock; a test waits for
// an answer from the server with complete().
#include <pulse/context.h>
#include <pulse/operation.h>
#include <pulse/proplist.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <map>
#include <stdexcept>
#include <string>

namespace quorilo::test {

class ThreadedPulseClient {
public:
    ThreadedPulseClient(const std::string& server, const std::string& name,
                        const std::map<std::string, std::string>& props = {}) {
        loop_ = pa_threaded_mainloop_new();
        pa_proplist* list = pa_proplist_new();
        for (const auto& [key, value] : props) pa_proplist_sets(list, key.c_str(), value.c_str());
        context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), name.c_str(), list);
        pa_proplist_free(list);
        pa_context_set_state_callback(context_, signalLoop, loop_);
        pa_threaded_mainloop_start(loop_);
        bool ready = false;
        {
            Lock lock(*this);
            pa_context_connect(context_, server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr);
            while (PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) &&
                   pa_context_get_state(context_) != PA_CONTEXT_READY)
                wait();
            ready = pa_context_get_state(context_) == PA_CONTEXT_READY;
        }
        if (!ready) {
            close();
            throw std::runtime_error(name + ": cannot reach the sound server");
        }
    }
    ~ThreadedPulseClient() { close(); }
    ThreadedPulseClient(const ThreadedPulseClient&) = delete;
    ThreadedPulseClient& operator=(const ThreadedPulseClient&) = delete;

    // Holds the loop's lock for a scope.
    class Lock {
    public:
        explicit Lock(ThreadedPulseClient& client) : loop_(client.loop_) { pa_threaded_mainloop_lock(loop_); }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    pa_context* context() const { return context_; }

    // Under the lock: the client's one stream, whose state changes signal the loop.
    pa_stream* newStream(const std::string& name, const pa_sample_spec& spec) {
        stream_ = pa_stream_new(context_, name.c_str(), &spec, nullptr);
        pa_stream_set_state_callback(stream_, signalLoop, loop_);
        return stream_;
    }
    // Under the lock: waits until the server has answered `op` (or it was
    // cancelled), then lets it go. Its own callback, if any, has run by then.
    void complete(pa_operation* op) {
        if (!op) return;
        pa_operation_set_state_callback(op, signalLoop, loop_);
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) wait();
        pa_operation_unref(op);
    }
    // Under the lock, after connecting the stream: false when it failed instead.
    bool waitUntilReady() {
        while (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)) && pa_stream_get_state(stream_) != PA_STREAM_READY)
            wait();
        return pa_stream_get_state(stream_) == PA_STREAM_READY;
    }

private:
    // Under the lock: waits for a state change the loop's thread signals.
    void wait() { pa_threaded_mainloop_wait(loop_); }
    // A state callback of the context, the stream or an operation: wakes wait().
    template <typename Object>
    static void signalLoop(Object*, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }

    void close() {
        pa_threaded_mainloop_lock(loop_);
        if (stream_) {
            if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
};

}  // namespace quorilo::test
