/*
 * Asks the sound server for its clients, sources, record streams and playback streams in four
 * requests issued together, gathers the replies in one Collector, and turns the finished snapshot
 * into AudioProcess values. The callbacks count the requests down, and the last to end hands on
 * the snapshot, or nothing if one failed. The blocking calls wait with a timeout on that same
 * asynchronous read, while processesAsync() sends the converted list through a mailbox. The
 * conversion itself works on plain data and needs no server.
 */
#include "capture/audio_process_list.h"

#include <pulse/context.h>
#include <pulse/def.h>
#include <pulse/introspect.h>
#include <pulse/operation.h>
#include <pulse/proplist.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <memory>
#include <mutex>
#include <condition_variable>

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

// The whole text must be one positive number: "1234" gives 1234, while "12a", "0", "-5", an empty
// text and a number too large for 32 bits give none.
std::optional<int32_t> parsePid(const std::string& text) {
    int32_t pid = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, pid);
    if (ec != std::errc() || ptr != end || pid <= 0) return std::nullopt;
    return pid;
}

// A missing and an empty property both give null. The pointer refers into the client's own map, so
// it is good only while the snapshot stays unchanged.
const std::string* property(const PulseSnapshot::Client& client, const char* key) {
    auto it = client.properties.find(key);
    if (it == client.properties.end() || it->second.empty()) return nullptr;
    return &it->second;
}

}  // namespace

// onClient() copies just these properties, so a key that processesFrom() or identityOf() looks up
// must also be listed here or it will not be found in a real snapshot.
const std::vector<const char*>& identityKeys() {
    static const std::vector<const char*> keys = {kServerPid, kClientPid, kSandboxAppId, kAppId, kBinary};
    return keys;
}

std::string identityOf(const std::map<std::string, std::string>& properties) {
    // The order is the precedence: the first key with a non-empty value decides, even if a later
    // one is set too.
    for (const char* key : {kSandboxAppId, kAppId, kBinary}) {
        auto it = properties.find(key);
        if (it != properties.end() && !it->second.empty()) return MeetingApps::bundleIdentity(it->second);
    }
    return {};
}

std::vector<AudioProcess> processesFrom(const PulseSnapshot& snapshot) {
    // Sorting pointers leaves the caller's snapshot as it is and copies no property maps.
    std::vector<const PulseSnapshot::Client*> clients;
    clients.reserve(snapshot.clients.size());
    for (const auto& client : snapshot.clients) clients.push_back(&client);
    std::stable_sort(clients.begin(), clients.end(),
                     [](const auto* a, const auto* b) { return a->index < b->index; });

    // A monitor source carries what a sink is playing, so recording from one does not count as
    // using an input.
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
        // This also catches a server-set pid that is present but does not parse, not just a
        // missing one.
        if (!pid) {
            if (const auto* v = property(*client, kClientPid)) pid = parsePid(*v);
        }
        p.pid = pid.value_or(-1);
        p.bundleID = identityOf(client->properties);
        // One qualifying stream is enough. A client with one corked stream and another on a
        // monitor source does not count as running input.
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

AudioProcessList::AudioProcessList(audio::PulseContext& context, std::chrono::milliseconds timeout)
    : context_(context), timeout_(timeout), receiver_(MainThreadMailbox::make()) {}

// owned_ is declared before context_, so the connection exists by the time the reference is bound
// to it; the declaration order has to stay that way.
AudioProcessList::AudioProcessList(std::optional<std::string> server, std::chrono::milliseconds timeout)
    : owned_(std::make_unique<audio::PulseContext>(server.value_or(std::string()))),
      context_(*owned_),
      timeout_(timeout),
      receiver_(MainThreadMailbox::make()) {}

// Pending answers hold the mailbox by shared pointer and not this object, so closing it is what
// drops those that arrive later.
AudioProcessList::~AudioProcessList() { receiver_->close(); }

AudioProcessList& AudioProcessList::shared() {
    // Made on the first call and not deleted, so no static destructor tears it down at exit.
    // Answers are delivered on the thread that made the list, which makes the first caller's
    // thread matter.
    static auto* list = new AudioProcessList(audio::PulseContext::shared());
    return *list;
}

std::vector<AudioProcess> AudioProcessList::processes() {
    auto snap = snapshot();
    if (!snap) return {};
    return processesFrom(*snap);
}

namespace {

// Collects one snapshot on the sound-server thread. Each of its list requests
// ends exactly once: with its last entry, with an error, or cancelled when the
// connection breaks; the last one to end hands the snapshot on.
struct Collector {
    PulseSnapshot snapshot;
    int pending = 0;
    bool failed = false;
    AudioProcessList::SnapshotHandler done;

    // Counts one request as ended. The last call frees the collector, so no caller may touch it
    // afterwards; the handler and the snapshot are moved out first for the same reason. One
    // failure discards the whole snapshot, since a partial one could show a recording client as
    // idle.
    static void end(Collector* c, bool ok) {
        if (!ok) c->failed = true;
        if (--c->pending > 0) return;
        auto done = std::move(c->done);
        std::optional<PulseSnapshot> result;
        if (!c->failed) result = std::move(c->snapshot);
        delete c;
        done(std::move(result));
    }
};

void onClient(pa_context*, const pa_client_info* info, int eol, void* data) {
    auto* c = static_cast<Collector*>(data);
    // libpulse passes 0 with each entry, a positive value after the last one and a negative value
    // on error; info may be read only in the first case.
    if (eol) return Collector::end(c, eol > 0);
    PulseSnapshot::Client client;
    client.index = info->index;
    for (const char* key : identityKeys()) {
        if (const char* v = pa_proplist_gets(info->proplist, key)) client.properties[key] = v;
    }
    c->snapshot.clients.push_back(std::move(client));
}

void onSource(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* c = static_cast<Collector*>(data);
    if (eol) return Collector::end(c, eol > 0);
    // An ordinary source has no sink to monitor and carries the invalid index here.
    if (info->monitor_of_sink != PA_INVALID_INDEX) c->snapshot.monitorSources.push_back(info->index);
}

void onSourceOutput(pa_context*, const pa_source_output_info* info, int eol, void* data) {
    auto* c = static_cast<Collector*>(data);
    if (eol) return Collector::end(c, eol > 0);
    c->snapshot.recordStreams.push_back({info->client, info->source, info->corked != 0});
}

void onSinkInput(pa_context*, const pa_sink_input_info* info, int eol, void* data) {
    auto* c = static_cast<Collector*>(data);
    if (eol) return Collector::end(c, eol > 0);
    c->snapshot.playbackStreams.push_back({info->client, info->sink, info->corked != 0});
}

// A request cancelled by a broken connection never calls its list callback.
void watch(pa_operation* op, Collector* c) {
    // Only cancellation is counted here. A request that completes has already been counted by its
    // list callback, and counting it again would free the collector too early.
    pa_operation_set_state_callback(
        op,
        [](pa_operation* o, void* data) {
            if (pa_operation_get_state(o) == PA_OPERATION_CANCELLED) Collector::end(static_cast<Collector*>(data), false);
        },
        c);
    // Gives up this code's reference only; the context keeps the operation alive while it is
    // running.
    pa_operation_unref(op);
}

}  // namespace

void AudioProcessList::snapshotAsync(SnapshotHandler done) {
    context_.post([done = std::move(done)](pa_context* ctx) mutable {
        if (!ctx) return done(std::nullopt);
        auto* c = new Collector;
        c->done = std::move(done);
        // With four requests issued the count reaches 5; the closing end() takes it to 4 and the
        // lists take it to 0. If one could not be issued the count reaches 4, and the closing
        // end() marks the snapshot failed while the other three still run out before the collector
        // is freed.
        c->pending = 1;  // held until every request is issued
        pa_operation* ops[] = {
            pa_context_get_client_info_list(ctx, onClient, c),
            pa_context_get_source_info_list(ctx, onSource, c),
            pa_context_get_source_output_info_list(ctx, onSourceOutput, c),
            pa_context_get_sink_input_info_list(ctx, onSinkInput, c),
        };
        bool issued = true;
        for (pa_operation* op : ops) {
            if (!op) {
                issued = false;
                continue;
            }
            ++c->pending;
            watch(op, c);
        }
        Collector::end(c, issued);
    });
}

std::optional<PulseSnapshot> AudioProcessList::snapshot() {
    struct Result {
        std::mutex lock;
        std::optional<PulseSnapshot> snapshot;
    };
    // Shared with the callback, because an answer may still arrive after the timeout, when this
    // call's stack frame is gone.
    auto result = std::make_shared<Result>();
    const bool answered = context_.call(
        [this, result](pa_context*, std::function<void()> done) {
            snapshotAsync([result, done](std::optional<PulseSnapshot> snap) {
                {
                    std::lock_guard lock(result->lock);
                    result->snapshot = std::move(snap);
                }
                // Called after the snapshot is stored and the lock released, so the woken caller
                // finds the result in place.
                done();
            });
        },
        timeout_);
    if (!answered) return std::nullopt;
    std::lock_guard lock(result->lock);
    return std::move(result->snapshot);
}

void AudioProcessList::processesAsync(std::function<void(std::vector<AudioProcess>)> done) {
    snapshotAsync([receiver = receiver_, done = std::move(done)](std::optional<PulseSnapshot> snap) mutable {
        // The conversion runs on the sound-server thread, and only the finished list crosses over.
        // A failed read is delivered as an empty list, so the caller still gets an answer.
        auto list = snap ? processesFrom(*snap) : std::vector<AudioProcess>{};
        receiver->deliver([done = std::move(done), list = std::move(list)] { done(list); });
    });
}

}  // namespace quorilo::capture
