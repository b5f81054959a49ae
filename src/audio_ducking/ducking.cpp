#include "audio_ducking/ducking.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <utility>

#include "audio_ducking/pulse_volume.h"
#include "shell/paths.h"
#include "shell/store.h"

namespace orvane::audio_ducking {
namespace {

// Volumes are never negative; boosts above 1 are kept as they are.
Volumes non_negative(Volumes volumes) {
    for (double& v : volumes) {
        v = std::max(v, 0.0);
    }
    return volumes;
}

void append_number(std::string& out, double value) {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, ec == std::errc{} ? end : buffer);
}

}  // namespace

namespace {

void append_volumes(std::string& out, const Volumes& volumes) {
    out += '[';
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        append_number(out, volumes[i]);
    }
    out += ']';
}

// ,"lowered":[[…],…] when there is any.
void append_lowered(std::string& out, const std::vector<Volumes>& lowered) {
    if (lowered.empty()) {
        return;
    }
    out += ",\"lowered\":[";
    for (std::size_t i = 0; i < lowered.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        append_volumes(out, lowered[i]);
    }
    out += ']';
}

// A non-empty array of numbers.
std::optional<Volumes> volumes_of(const nlohmann::json& json) {
    if (!json.is_array() || json.empty()) {
        return std::nullopt;
    }
    Volumes volumes;
    for (const auto& item : json) {
        if (!item.is_number()) {
            return std::nullopt;
        }
        volumes.push_back(item.get<double>());
    }
    return volumes;
}

// The optional "lowered" of `json`: an array of volumes; false when it has
// another form.
bool read_lowered(const nlohmann::json& json, std::vector<Volumes>& out) {
    auto lowered = json.find("lowered");
    if (lowered == json.end()) {
        return true;
    }
    if (!lowered->is_array()) {
        return false;
    }
    for (const auto& item : *lowered) {
        auto volumes = volumes_of(item);
        if (!volumes) {
            return false;
        }
        out.push_back(std::move(*volumes));
    }
    return true;
}

std::optional<Lowered> waiting_of(const nlohmann::json& json) {
    if (!json.is_object()) {
        return std::nullopt;
    }
    auto sink = json.find("sink");
    auto snapshot = json.find("snapshot");
    if (sink == json.end() || !sink->is_string() || snapshot == json.end()) {
        return std::nullopt;
    }
    auto volumes = volumes_of(*snapshot);
    if (!volumes) {
        return std::nullopt;
    }
    Lowered entry{sink->get<std::string>(), std::move(*volumes), {}};
    if (!read_lowered(json, entry.lowered)) {
        return std::nullopt;
    }
    return entry;
}

}  // namespace

std::string serialize_state(const PersistedState& state) {
    std::string out = "{\"snapshot\":";
    if (state.snapshot) {
        append_volumes(out, *state.snapshot);
    } else {
        out += "null";
    }
    if (!state.sink.empty()) {
        out += ",\"sink\":";
        out += nlohmann::json(state.sink).dump();
    }
    append_lowered(out, state.lowered);
    out += ",\"active\":";
    out += state.active ? "true" : "false";
    if (!state.waiting.empty()) {
        out += ",\"waiting\":[";
        for (std::size_t i = 0; i < state.waiting.size(); ++i) {
            const auto& entry = state.waiting[i];
            out += i > 0 ? ",{\"sink\":" : "{\"sink\":";
            out += nlohmann::json(entry.sink).dump();
            out += ",\"snapshot\":";
            append_volumes(out, entry.snapshot);
            append_lowered(out, entry.lowered);
            out += '}';
        }
        out += ']';
    }
    out += "}";
    return out;
}

std::optional<PersistedState> parse_state(std::string_view text) {
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return std::nullopt;
    }
    auto active = json.find("active");
    if (active == json.end() || !active->is_boolean()) {
        return std::nullopt;
    }
    PersistedState state;
    state.active = active->get<bool>();
    if (auto sink = json.find("sink"); sink != json.end()) {
        if (!sink->is_string()) {
            return std::nullopt;
        }
        state.sink = sink->get<std::string>();
    }
    if (!read_lowered(json, state.lowered)) {
        return std::nullopt;
    }
    if (auto waiting = json.find("waiting"); waiting != json.end()) {
        if (!waiting->is_array()) {
            return std::nullopt;
        }
        for (const auto& item : *waiting) {
            auto entry = waiting_of(item);
            if (!entry) {
                return std::nullopt;
            }
            state.waiting.push_back(std::move(*entry));
        }
    }
    auto snapshot = json.find("snapshot");
    if (snapshot == json.end() || snapshot->is_null()) {
        return state;
    }
    if (snapshot->is_number()) {
        state.snapshot = Volumes{snapshot->get<double>()};
        return state;
    }
    state.snapshot = volumes_of(*snapshot);
    if (!state.snapshot) {
        return std::nullopt;
    }
    return state;
}

bool plausible(const Volumes& volumes) {
    return std::all_of(volumes.begin(), volumes.end(),
                       [](double v) { return v >= 0.0 && v <= kHighestVolume; });
}

Plan plan_apply(DuckingState& state, VolumeControl& volume, float percent) {
    std::lock_guard lock(state.mutex);
    OutputVolume baseline;
    if (state.baseline) {
        baseline = *state.baseline;
    } else {
        auto read = volume.read_volume();
        if (auto* error = std::get_if<std::string>(&read)) {
            return *error;
        }
        baseline = std::get<OutputVolume>(std::move(read));
        baseline.volumes = non_negative(std::move(baseline.volumes));
        if (baseline.volumes.empty()) {
            return std::string("audio ducking: no readable volume scalar on default output");
        }
    }
    // Every channel is scaled alike, so the balance between them stays.
    float p = std::clamp(percent, 0.0F, 100.0F);
    double factor = p / -100.0F + 1.0F;
    Volumes target = baseline.volumes;
    for (double& v : target) {
        v *= factor;
    }
    if (state.baseline && state.applied && *state.applied == target) {
        return NothingToWrite{};
    }
    return Change{std::move(baseline), std::move(target)};
}

std::optional<std::string> persist(const std::optional<std::filesystem::path>& file,
                                   const PersistedState& record) {
    if (!file) {
        return std::string("no data folder");
    }
    try {
        shell::write_file_atomically(*file, serialize_state(record));
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

namespace {

void log_line(const std::string& text) {
    std::fprintf(stderr, "[audio_ducking] %s\n", text.c_str());
}

// The volumes an output lowered to `target` may sit at: the target, and the
// one it took before when a write of the target may not have happened.
std::vector<Volumes> lowered_volumes(const std::optional<Volumes>& in_force,
                                     const Volumes& target) {
    if (in_force && *in_force != target) {
        return {*in_force, target};
    }
    return {target};
}

// Whether `now` is one of the `lowered` volumes, channel by channel.
bool sits_at(const Volumes& now, const std::vector<Volumes>& lowered) {
    return std::any_of(lowered.begin(), lowered.end(), [&](const Volumes& volumes) {
        if (volumes.size() != now.size()) {
            return false;
        }
        for (std::size_t i = 0; i < now.size(); ++i) {
            if (std::abs(now[i] - volumes[i]) > kVolumeStep) {
                return false;
            }
        }
        return true;
    });
}

// The record of the state: its open episode and the outputs that wait.
// Caller holds the state's lock.
PersistedState record_of(const DuckingState& state) {
    PersistedState record;
    if (state.baseline && state.applied) {
        record.snapshot = state.baseline->volumes;
        record.sink = state.baseline->sink;
        record.lowered = lowered_volumes(state.in_force, *state.applied);
        record.active = true;
    }
    record.waiting = state.waiting;
    return record;
}

void persist_or_log(const std::optional<std::filesystem::path>& file,
                    const PersistedState& record) {
    if (auto error = persist(file, record)) {
        log_line("cannot mark the record as done: " + *error);
    }
}

// Adds an output that is away to the waiting ones. An output already waiting
// that went away again from its own lowered volume keeps the volume to put
// back that it had first.
void add_waiting(std::vector<Lowered>& waiting, Lowered entry) {
    auto same = std::find_if(waiting.begin(), waiting.end(),
                             [&](const Lowered& w) { return w.sink == entry.sink; });
    if (same == waiting.end()) {
        waiting.push_back(std::move(entry));
        return;
    }
    if (sits_at(entry.snapshot, same->lowered)) {
        entry.snapshot = same->snapshot;
    }
    *same = std::move(entry);
}

// Puts the open episode's volume back on the output it was taken from, and
// ends the episode once that is done; an output that is gone waits for its
// return. Caller holds the sequence. Nothing when the volume is back; a
// failure that is not `gone` leaves the episode and its record as they are.
std::optional<WriteFailure> close_episode(DuckingState& state, VolumeControl& volume,
                                          const std::optional<std::filesystem::path>& file) {
    std::optional<OutputVolume> baseline;
    std::optional<Volumes> applied;
    std::optional<Volumes> in_force;
    {
        std::lock_guard lock(state.mutex);
        baseline = state.baseline;
        applied = state.applied;
        in_force = state.in_force;
    }
    std::optional<WriteFailure> gone;
    if (baseline) {
        if (auto failure = volume.write_volume(baseline->sink, baseline->volumes)) {
            if (!failure->gone) {
                return failure;
            }
            // Never the default output instead: the output's own volume goes
            // back once it is there again.
            log_line(failure->text + "; its volume is put back when it returns");
            gone = failure;
        }
    }
    PersistedState record;
    {
        std::lock_guard lock(state.mutex);
        if (gone && applied) {
            add_waiting(state.waiting,
                        {baseline->sink, baseline->volumes, lowered_volumes(in_force, *applied)});
        }
        state.baseline.reset();
        state.applied.reset();
        state.in_force.reset();
        record = record_of(state);
    }
    persist_or_log(file, record);
    return gone;
}

enum class Outcome { Back, Left, Waits };

// One attempt at an output that waits: its volume goes back when it sits at
// a lowered volume, and is left as it is when the user changed it since.
Outcome settle(VolumeControl& volume, const Lowered& entry, std::optional<WriteFailure>& failed) {
    auto read = volume.read_output(entry.sink);
    if (auto* failure = std::get_if<WriteFailure>(&read)) {
        if (!failure->gone) {
            failed = *failure;
            return Outcome::Waits;
        }
        if (entry.lowered.empty()) {
            // Records of earlier versions: given up, as those versions did.
            log_line(failure->text + "; its volume cannot be put back");
            return Outcome::Left;
        }
        return Outcome::Waits;
    }
    if (!entry.lowered.empty() && !sits_at(std::get<Volumes>(read), entry.lowered)) {
        log_line("the volume of output " + entry.sink +
                 " was changed since it was lowered; it is left as it is");
        return Outcome::Left;
    }
    if (auto failure = volume.write_volume(entry.sink, entry.snapshot)) {
        if (!failure->gone) {
            failed = *failure;
        }
        return Outcome::Waits;
    }
    return Outcome::Back;
}

// Tries every waiting output but the open episode's (whose own restore comes
// first); the record follows. Caller holds the sequence. The first failure
// of the sound server, if any.
std::optional<WriteFailure> settle_waiting(DuckingState& state, VolumeControl& volume,
                                           const std::optional<std::filesystem::path>& file) {
    std::vector<Lowered> waiting;
    std::optional<std::string> episode;
    {
        std::lock_guard lock(state.mutex);
        waiting = state.waiting;
        if (state.baseline) {
            episode = state.baseline->sink;
        }
    }
    std::optional<WriteFailure> failed;
    std::vector<Lowered> settled;
    for (const auto& entry : waiting) {
        if (entry.sink != episode && settle(volume, entry, failed) != Outcome::Waits) {
            settled.push_back(entry);
        }
    }
    if (settled.empty()) {
        return failed;
    }
    auto is_settled = [&](const Lowered& entry) {
        return std::find(settled.begin(), settled.end(), entry) != settled.end();
    };
    // The record goes first, so that nothing is seen done before it is.
    PersistedState record;
    {
        std::lock_guard lock(state.mutex);
        record = record_of(state);
    }
    std::erase_if(record.waiting, is_settled);
    persist_or_log(file, record);
    std::lock_guard lock(state.mutex);
    std::erase_if(state.waiting, is_settled);
    return failed;
}

// Starts the retry thread when outputs wait and it does not run. A thread
// that said it no longer runs takes no lock again, so the one it leaves is
// joined under the lock at once.
void keep_trying(DuckingState& state, std::shared_ptr<VolumeControl> volume,
                 const std::optional<std::filesystem::path>& file) {
    std::lock_guard lock(state.mutex);
    if (state.closing || state.retrying || state.waiting.empty()) {
        return;
    }
    state.retrying = true;
    state.retry = std::jthread([&state, volume = std::move(volume), file](std::stop_token stop) {
        bool told = false;
        while (!stop.stop_requested()) {
            {
                std::lock_guard sequence(state.sequence);
                if (stop.stop_requested()) {
                    break;
                }
                auto failure = settle_waiting(state, *volume, file);
                std::lock_guard lock(state.mutex);
                if (state.waiting.empty()) {
                    state.retrying = false;
                    return;
                }
                if (failure && !told) {
                    log_line("a lowered volume is put back once the sound server answers: " +
                             failure->text);
                    told = true;
                }
            }
            std::unique_lock lock(state.mutex);
            state.retry_wake.wait_for(lock, stop, std::chrono::seconds(2),
                                      [&state] { return std::exchange(state.woken, false); });
        }
        std::lock_guard lock(state.mutex);
        state.retrying = false;
    });
}

}  // namespace

std::optional<std::string> apply(DuckingState& state, VolumeControl& volume,
                                 const std::optional<std::filesystem::path>& file, float percent) {
    std::lock_guard sequence(state.sequence);
    // A lowered volume of an earlier episode goes back first, so that it is
    // never read as this episode's baseline.
    if (auto failure = settle_waiting(state, volume, file)) {
        return failure->text;
    }
    auto plan = plan_apply(state, volume, percent);
    if (auto* error = std::get_if<std::string>(&plan)) {
        return *error;
    }
    auto* change = std::get_if<Change>(&plan);
    if (change == nullptr) {
        return std::nullopt;
    }
    // A volume beyond the mixer's top would make a record the next start
    // refuses, so such an output is not lowered.
    if (!plausible(change->baseline.volumes)) {
        return std::string("audio ducking: the output's volume is above 153 %");
    }
    // The record goes down before the volume does, so that a run killed
    // between the two still finds the volume to put back; without it the
    // volume is not lowered at all.
    PersistedState record;
    {
        std::lock_guard lock(state.mutex);
        record = {change->baseline.volumes, change->baseline.sink, true,
                  lowered_volumes(state.in_force, change->target), state.waiting};
    }
    if (auto error = persist(file, record)) {
        return "audio ducking: cannot save the record that restores the volume: " + *error;
    }
    {
        std::lock_guard lock(state.mutex);
        state.baseline = change->baseline;
        state.applied = change->target;
    }
    if (auto failure = volume.write_volume(change->baseline.sink, change->target)) {
        return failure->text;
    }
    std::lock_guard lock(state.mutex);
    state.in_force = change->target;
    return std::nullopt;
}

std::optional<std::string> restore(DuckingState& state, std::shared_ptr<VolumeControl> volume,
                                   const std::optional<std::filesystem::path>& file) {
    std::lock_guard sequence(state.sequence);
    auto failure = close_episode(state, *volume, file);
    keep_trying(state, std::move(volume), file);
    if (failure) {
        return failure->text;
    }
    return std::nullopt;
}

void restore_blocking(DuckingState& state, VolumeControl& volume,
                      const std::optional<std::filesystem::path>& file) {
    {
        std::lock_guard lock(state.mutex);
        state.closing = true;
        state.retry.request_stop();
    }
    std::lock_guard sequence(state.sequence);
    if (auto failure = close_episode(state, volume, file)) {
        log_line("restore at exit: " + failure->text);
    }
}

void try_again_now(DuckingState& state) {
    {
        std::lock_guard lock(state.mutex);
        state.woken = true;
    }
    state.retry_wake.notify_all();
}

bool recovery_pending(DuckingState& state) {
    std::lock_guard lock(state.mutex);
    return !state.waiting.empty();
}

void recover(DuckingState& state, std::shared_ptr<VolumeControl> volume,
             const std::optional<std::filesystem::path>& file) {
    if (!file) {
        return;
    }
    std::ifstream in(*file, std::ios::binary);
    if (!in) {
        return;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return;
    }
    auto record = parse_state(text);
    if (!record || (!record->active && record->waiting.empty())) {
        return;
    }
    auto damaged = [&](const Volumes& volumes) {
        if (plausible(volumes)) {
            return false;
        }
        log_line(file->string() + ": a volume outside 0 to 1.53; the record is dropped");
        return true;
    };
    if (record->snapshot && damaged(*record->snapshot)) {
        record->snapshot.reset();
    }
    if (!record->snapshot) {
        record->sink.clear();
        record->lowered.clear();
        record->active = false;
    }
    std::erase_if(record->waiting, [&](const Lowered& entry) { return damaged(entry.snapshot); });
    // A record that cannot be rewritten cannot be marked as done either, and
    // would be taken up again at every start: it is not trusted.
    if (auto error = persist(file, *record)) {
        log_line(file->string() + " cannot be rewritten (" + *error +
                 "); its volume is not put back");
        return;
    }
    {
        std::lock_guard lock(state.mutex);
        if (record->active) {
            add_waiting(state.waiting, {record->sink, non_negative(*record->snapshot),
                                        std::move(record->lowered)});
        }
        for (auto& entry : record->waiting) {
            add_waiting(state.waiting, std::move(entry));
        }
    }
    // The sound server is asked on the retry thread only: one that hangs
    // never holds up the start.
    keep_trying(state, std::move(volume), file);
}

std::optional<std::filesystem::path> state_path(shell::App& app) {
    auto dir = shell::data_dir(app.config().identifier);
    if (dir.empty()) {
        return std::nullopt;
    }
    shell::make_private_dir(dir);
    return dir / kStateFile;
}

shell::Json command_apply(shell::App& app, const dispatcher::CallArgs& args) {
    PulseVolume volume;
    if (auto error =
            apply(app.state<DuckingState>(), volume, state_path(app), args.f32("percent"))) {
        throw dispatcher::CommandError(*error);
    }
    return nullptr;
}

shell::Json command_restore(shell::App& app, const dispatcher::CallArgs&) {
    if (auto error =
            restore(app.state<DuckingState>(), std::make_shared<PulseVolume>(), state_path(app))) {
        throw dispatcher::CommandError(*error);
    }
    return nullptr;
}

void recover_on_boot(shell::App& app) {
    recover(app.state<DuckingState>(), std::make_shared<PulseVolume>(), state_path(app));
}

void restore_blocking(shell::App& app) {
    PulseVolume volume;
    restore_blocking(app.state<DuckingState>(), volume, state_path(app));
}

}  // namespace orvane::audio_ducking
