#include "audio_ducking/ducking.h"

#include <algorithm>
#include <charconv>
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

Plan plan_apply(DuckingState& state, VolumeControl& volume, float percent) {
    std::lock_guard lock(state.mutex);
    if (!state.baseline) {
        auto read = volume.read_volume();
        if (auto* error = std::get_if<std::string>(&read)) {
            return *error;
        }
        Volumes found = non_negative(std::get<Volumes>(std::move(read)));
        if (found.empty()) {
            return std::string("audio ducking: no readable volume scalar on default output");
        }
        state.baseline = std::move(found);
    }
    // Every channel is scaled alike, so the balance between them stays.
    float p = std::clamp(percent, 0.0F, 100.0F);
    double factor = p / -100.0F + 1.0F;
    Volumes target = *state.baseline;
    for (double& v : target) {
        v *= factor;
    }
    if (state.applied && *state.applied == target) {
        return NothingToWrite{};
    }
    state.applied = target;
    return Change{*state.baseline, std::move(target)};
}

void persist(const std::optional<std::filesystem::path>& file, const PersistedState& record) {
    if (!file) {
        return;
    }
    try {
        shell::write_file_atomically(*file, serialize_state(record));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[audio_ducking] %s\n", e.what());
    }
}

std::optional<std::string> apply(DuckingState& state, VolumeControl& volume,
                                 const std::optional<std::filesystem::path>& file, float percent) {
    std::lock_guard sequence(state.sequence);
    auto plan = plan_apply(state, volume, percent);
    if (auto* error = std::get_if<std::string>(&plan)) {
        return *error;
    }
    auto* change = std::get_if<Change>(&plan);
    if (change == nullptr) {
        return std::nullopt;
    }
    // The record goes down before the volume does, so that a run killed
    // between the two still finds the volume to put back.
    persist(file, {change->baseline, true});
    return volume.write_volume(change->target);
}

std::optional<std::string> restore(DuckingState& state, VolumeControl& volume,
                                   const std::optional<std::filesystem::path>& file) {
    std::lock_guard sequence(state.sequence);
    std::optional<Volumes> baseline;
    {
        std::lock_guard lock(state.mutex);
        baseline = state.baseline;
    }
    if (baseline) {
        if (auto error = volume.write_volume(*baseline)) {
            // The episode stays open, so a later restore (or the next
            // start, through the record) still puts the original back.
            return error;
        }
    }
    {
        std::lock_guard lock(state.mutex);
        state.baseline.reset();
        state.applied.reset();
    }
    persist(file, {std::nullopt, false});
    return std::nullopt;
}

void restore_blocking(DuckingState& state, VolumeControl& volume,
                      const std::optional<std::filesystem::path>& file) {
    if (auto error = restore(state, volume, file)) {
        std::fprintf(stderr, "[audio_ducking] restore at exit: %s\n", error->c_str());
    }
}

void recover(VolumeControl& volume, const std::optional<std::filesystem::path>& file) {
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
    if (record->snapshot) {
        if (auto error = volume.write_volume(non_negative(*record->snapshot))) {
            std::fprintf(stderr, "[audio_ducking] recover: %s\n", error->c_str());
        }
    }
    persist(file, {std::nullopt, false});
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
    PulseVolume volume;
    recover(volume, state_path(app));
}

void restore_blocking(shell::App& app) {
    PulseVolume volume;
    restore_blocking(app.state<DuckingState>(), volume, state_path(app));
}

}  // namespace orvane::audio_ducking
