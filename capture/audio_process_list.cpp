#include "capture/audio_process_list.h"

#include <pulse/context.h>
#include <pulse/def.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>
#include <pulse/proplist.h>

#include <algorithm>
#include <charconv>
#include <functional>

#include "capture/meeting_apps.h"

namespace quorilo::capture {

namespace {

using Clock = std::chrono::steady_clock;

// PipeWire's pulse server sets this from the peer's credentials; the client
// cannot forge it, unlike application.process.id, which the client library sends.
constexpr const char* kServerPid = "pipewire.sec.pid";
constexpr const char* kClientPid = PA_PROP_APPLICATION_PROCESS_ID;
// Flatpak app id as the sandbox portal reports it.
constexpr const char* kSandboxAppId = "pipewire.access.portal.app_id";
constexpr const char* kAppId = PA_PROP_APPLICATION_ID;
constexpr const char* kBinary = PA_PROP_APPLICATION_PROCESS_BINARY;
constexpr const char* kKeys[] = {kServerPid, kClientPid, kSandboxAppId, kAppId, kBinary};

std::optional<int32_t> parsePid(const std::string& text) {
    int32_t pid = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, pid);
    if (ec != std::errc() || ptr != end || pid <= 0) return std::nullopt;
    return pid;
}

const std::string* property(const PulseSnapshot::Client& client, const char* key) {
    auto it = client.properties.find(key);
    if (it == client.properties.end() || it->second.empty()) return nullptr;
    return &it->second;
}

}  // namespace

std::vector<AudioProcess> processesFrom(const PulseSnapshot& snapshot) {
    std::vector<const PulseSnapshot::Client*> clients;
    clients.reserve(snapshot.clients.size());
    for (const auto& client : snapshot.clients) clients.push_back(&client);
    std::stable_sort(clients.begin(), clients.end(),
                     [](const auto* a, const auto* b) { return a->index < b->index; });

    auto isMonitor = [&](uint32_t source) {
        return std::find(snapshot.monitorSources.begin(), snapshot.monitorSources.end(), source) !=
               snapshot.monitorSources.end();
    };

    std::vector<AudioProcess> out;
    out.reserve(clients.size());
    for (const auto* client : clients) {
        AudioProcess p;
        p.objectID = client->index;
        std::optional<int32_t> pid;
        if (const auto* v = property(*client, kServerPid)) pid = parsePid(*v);
        if (!pid) {
            if (const auto* v = property(*client, kClientPid)) pid = parsePid(*v);
        }
        p.pid = pid.value_or(-1);
        const std::string* identity = property(*client, kSandboxAppId);
        if (!identity) identity = property(*client, kAppId);
        if (!identity) identity = property(*client, kBinary);
        if (identity) p.bundleID = MeetingApps::bundleIdentity(*identity);
        p.isRunningInput = std::any_of(
            snapshot.recordStreams.begin(), snapshot.recordStreams.end(), [&](const auto& s) {
                return s.client == client->index && !s.corked && !isMonitor(s.device);
            });
        p.isRunningOutput = std::any_of(
            snapshot.playbackStreams.begin(), snapshot.playbackStreams.end(),
            [&](const auto& s) { return s.client == client->index && !s.corked; });
        out.push_back(std::move(p));
    }
    return out;
}

// A libpulse context on a private main loop that is only run from inside a
// snapshot, so nothing of it runs between calls.
struct AudioProcessList::Connection {
    pa_mainloop* loop = nullptr;
    pa_context* context = nullptr;

    Connection() : loop(pa_mainloop_new()) {}
    ~Connection() {
        if (context) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (loop) pa_mainloop_free(loop);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool broken() const {
        if (!context) return true;
        auto state = pa_context_get_state(context);
        return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
    }

    // Runs the loop until `done` holds; false on timeout or a broken connection.
    bool runUntil(const std::function<bool()>& done, Clock::time_point deadline) {
        while (!done()) {
            if (broken()) return false;
            auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            if (pa_mainloop_prepare(loop, static_cast<int>(left.count())) < 0) return false;
            if (pa_mainloop_poll(loop) < 0) return false;
            if (pa_mainloop_dispatch(loop) < 0) return false;
        }
        return true;
    }

    bool connect(const std::optional<std::string>& server, Clock::time_point deadline) {
        if (!loop) return false;
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Quorilo");
        pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "quorilo");
        context = pa_context_new_with_proplist(pa_mainloop_get_api(loop), "Quorilo", props);
        pa_proplist_free(props);
        if (!context) return false;
        if (pa_context_connect(context, server ? server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN,
                               nullptr) < 0)
            return false;
        return runUntil([this] { return pa_context_get_state(context) == PA_CONTEXT_READY; }, deadline);
    }
};

AudioProcessList::AudioProcessList(std::optional<std::string> server, std::chrono::milliseconds timeout)
    : server_(std::move(server)), timeout_(timeout) {}

AudioProcessList::~AudioProcessList() = default;

AudioProcessList& AudioProcessList::shared() {
    static AudioProcessList list;
    return list;
}

std::vector<AudioProcess> AudioProcessList::processes() {
    auto snap = snapshot();
    if (!snap) return {};
    return processesFrom(*snap);
}

namespace {

// Collects one snapshot; every callback only writes into it.
struct Collector {
    PulseSnapshot snapshot;
    int pending = 0;
    bool failed = false;

    void finish(int eol) {
        if (eol < 0) failed = true;
        --pending;
    }
};

void onClient(pa_context*, const pa_client_info* info, int eol, void* data) {
    auto* c = static_cast<Collector*>(data);
    if (eol) return c->finish(eol);
    PulseSnapshot::Client client;
    client.index = info->index;
    for (const char* key : kKeys) {
        if (const char* v = pa_proplist_gets(info->proplist, key)) client.properties[key] = v;
    }
    c->snapshot.clients.push_back(std::move(client));
}

void onSource(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* c = static_cast<Collector*>(data);
    if (eol) return c->finish(eol);
    if (info->monitor_of_sink != PA_INVALID_INDEX) c->snapshot.monitorSources.push_back(info->index);
}

void onSourceOutput(pa_context*, const pa_source_output_info* info, int eol, void* data) {
    auto* c = static_cast<Collector*>(data);
    if (eol) return c->finish(eol);
    c->snapshot.recordStreams.push_back({info->client, info->source, info->corked != 0});
}

void onSinkInput(pa_context*, const pa_sink_input_info* info, int eol, void* data) {
    auto* c = static_cast<Collector*>(data);
    if (eol) return c->finish(eol);
    c->snapshot.playbackStreams.push_back({info->client, info->sink, info->corked != 0});
}

}  // namespace

std::optional<PulseSnapshot> AudioProcessList::snapshot() {
    std::lock_guard lock(mutex_);
    const auto deadline = Clock::now() + timeout_;

    if (connection_ && connection_->broken()) connection_.reset();
    if (!connection_) {
        auto fresh = std::make_unique<Connection>();
        if (!fresh->connect(server_, deadline)) return std::nullopt;
        connection_ = std::move(fresh);
    }

    Collector collector;
    pa_context* ctx = connection_->context;
    pa_operation* ops[] = {
        pa_context_get_client_info_list(ctx, onClient, &collector),
        pa_context_get_source_info_list(ctx, onSource, &collector),
        pa_context_get_source_output_info_list(ctx, onSourceOutput, &collector),
        pa_context_get_sink_input_info_list(ctx, onSinkInput, &collector),
    };
    bool issued = true;
    for (pa_operation* op : ops) {
        if (op) ++collector.pending;
        else issued = false;
    }
    bool complete = issued && connection_->runUntil([&] { return collector.pending == 0; }, deadline);
    for (pa_operation* op : ops) {
        if (!op) continue;
        // The callbacks point into this frame: none may run after it returns.
        if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
        pa_operation_unref(op);
    }
    if (!complete || collector.failed) {
        // A server that stalls or broke mid-read gets a fresh connection next time.
        connection_.reset();
        return std::nullopt;
    }
    return std::move(collector.snapshot);
}

}  // namespace quorilo::capture
