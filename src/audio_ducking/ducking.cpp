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

std::string serialize_state(const PersistedState& state) {
    std::string out = "{\"snapshot\":";
    if (state.snapshot) {
        out += '[';
        for (std::size_t i = 0; i < state.snapshot->size(); ++i) {
            if (i > 0) {
                out += ',';
            }
            append_number(out, (*state.snapshot)[i]);
        }
        out += ']';
    } else {
        out += "null";
    }
    if (!state.sink.empty()) {
        out += ",\"sink\":";
        out += nlohmann::json(state.sink).dump();
    }
    out += ",\"active\":";
    out += state.active ? "true" : "false";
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
    auto snapshot = json.find("snapshot");
    if (snapshot == json.end() || snapshot->is_null()) {
        return state;
    }
    if (snapshot->is_number()) {
        state.snapshot = Volumes{snapshot->get<double>()};
        return state;
    }
    if (!snapshot->is_array() || snapshot->empty()) {
        return std::nullopt;
    }
    Volumes volumes;
    for (const auto& item : *snapshot) {
        if (!item.is_number()) {
            return std::nullopt;
        }
        volumes.push_back(item.get<double>());
    }
    state.snapshot = std::move(volumes);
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

// Puts the baseline's volume back on the output it was taken from, and ends
// the episode (and any recovery) once that is done or the output is gone.
// Caller holds the sequence. Nothing when the volume is back; a failure that
// is not `gone` leaves the episode and its record as they are.
std::optional<WriteFailure> put_back(DuckingState& state, VolumeControl& volume,
                                     const std::optional<std::filesystem::path>& file) {
    std::optional<OutputVolume> baseline;
    {
        std::lock_guard lock(state.mutex);
        baseline = state.baseline;
    }
    std::optional<WriteFailure> gone;
    if (baseline) {
        if (auto failure = volume.write_volume(baseline->sink, baseline->volumes)) {
            if (!failure->gone) {
                return failure;
            }
            // Nothing is left to put back: never the default output instead.
            log_line(failure->text + "; its volume cannot be put back");
            gone = failure;
        }
    }
    if (auto error = persist(file, {std::nullopt, {}, false})) {
        log_line("cannot mark the record as done: " + *error);
    }
    {
        std::lock_guard lock(state.mutex);
        state.baseline.reset();
        state.applied.reset();
        state.recovering = false;
    }
    return gone;
}

}  // namespace

std::optional<std::string> apply(DuckingState& state, VolumeControl& volume,
                                 const std::optional<std::filesystem::path>& file, float percent) {
    std::lock_guard sequence(state.sequence);
    bool recovering = false;
    {
        std::lock_guard lock(state.mutex);
        recovering = state.recovering;
    }
    // An earlier run's lowered volume goes back first, so that it is never
    // read as this episode's baseline.
    if (recovering) {
        if (auto failure = put_back(state, volume, file); failure && !failure->gone) {
            return failure->text;
        }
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
    if (auto error = persist(file, {change->baseline.volumes, change->baseline.sink, true})) {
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
    return std::nullopt;
}

std::optional<std::string> restore(DuckingState& state, VolumeControl& volume,
                                   const std::optional<std::filesystem::path>& file) {
    std::lock_guard sequence(state.sequence);
    if (auto failure = put_back(state, volume, file)) {
        return failure->text;
    }
    return std::nullopt;
}

void restore_blocking(DuckingState& state, VolumeControl& volume,
                      const std::optional<std::filesystem::path>& file) {
    state.retry.request_stop();
    if (auto error = restore(state, volume, file)) {
        log_line("restore at exit: " + *error);
    }
}

bool recovery_pending(DuckingState& state) {
    std::lock_guard lock(state.mutex);
    return state.recovering;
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
    if (!record || !record->active) {
        return;
    }
    if (record->snapshot && !plausible(*record->snapshot)) {
        log_line(file->string() + ": a volume outside 0 to 1.53; the record is dropped");
        record->snapshot.reset();
    }
    if (!record->snapshot) {
        if (auto error = persist(file, {std::nullopt, {}, false})) {
            log_line("cannot mark the record as done: " + *error);
        }
        return;
    }
    // A record that cannot be marked as done would be applied again at every
    // start, over whatever the user set since: it is not trusted.
    if (auto error = persist(file, *record)) {
        log_line(file->string() + " cannot be rewritten (" + *error +
                 "); its volume is not put back");
        return;
    }
    {
        std::lock_guard lock(state.mutex);
        state.baseline = OutputVolume{record->sink, non_negative(*record->snapshot)};
        state.applied.reset();
        state.recovering = true;
    }
    state.retry = std::jthread([&state, volume = std::move(volume),
                                file = *file](std::stop_token stop) {
        bool told = false;
        while (!stop.stop_requested()) {
            {
                std::lock_guard sequence(state.sequence);
                if (!recovery_pending(state)) {
                    return;
                }
                auto failure = put_back(state, *volume, file);
                if (!failure || failure->gone) {
                    return;
                }
                if (!told) {
                    log_line(
                        "the volume of the last run is put back once the sound server "
                        "answers: " +
                        failure->text);
                    told = true;
                }
            }
            std::mutex idle;
            std::unique_lock lock(idle);
            state.retry_wake.wait_for(lock, stop, std::chrono::seconds(2), [] { return false; });
        }
    });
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
    PulseVolume volume;
    if (auto error = restore(app.state<DuckingState>(), volume, state_path(app))) {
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
