// Lowering the output volume while the user dictates and putting it back
// afterwards, with a small record on disk so that a run that ends while the
// volume is lowered is mended at the next start.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "audio_ducking/volume.h"
#include "dispatcher.h"
#include "shell/app.h"

namespace orvane {

struct DuckingState {
    // Guards the two values below; never held across a volume or file write.
    std::mutex mutex;
    // Per channel: the volume found before the first lowering, and the
    // target most recently planned.
    std::optional<audio_ducking::Volumes> baseline;
    std::optional<audio_ducking::Volumes> applied;
    // Held by every apply and restore from start to end, so that they never
    // interleave (an apply reading a lowered volume as its baseline).
    std::mutex sequence;
};

}  // namespace orvane

namespace orvane::audio_ducking {

inline constexpr std::string_view kStateFile = "audio-ducking.state.json";

struct PersistedState {
    std::optional<Volumes> snapshot;
    bool active = false;
};

// {"snapshot":[1,0.6],"active":true}: compact, keys in this order, no newline;
// the snapshot holds one volume per channel.
std::string serialize_state(const PersistedState& state);
// Keys in any order, others ignored; a missing snapshot reads as null, and a
// single number (the form of earlier versions) as one volume for every
// channel. A missing `active` (or any wrong type) makes the text unreadable.
std::optional<PersistedState> parse_state(std::string_view text);

struct Change {
    Volumes baseline;
    Volumes target;
};
struct NothingToWrite {};
using Plan = std::variant<Change, NothingToWrite, std::string>;

// Under the state's lock: the baseline (read once per episode) and the
// target for `percent`.
Plan plan_apply(DuckingState& state, VolumeControl& volume, float percent);

// Writes the record atomically (mode 0600); failures are ignored.
void persist(const std::optional<std::filesystem::path>& file, const PersistedState& record);

// The operations, given the volume and the record's path (none when the data
// directory is unknown). Nothing on success, else the error text.
std::optional<std::string> apply(DuckingState& state, VolumeControl& volume,
                                 const std::optional<std::filesystem::path>& file, float percent);
std::optional<std::string> restore(DuckingState& state, VolumeControl& volume,
                                   const std::optional<std::filesystem::path>& file);
// At exit: like restore, but never fails.
void restore_blocking(DuckingState& state, VolumeControl& volume,
                      const std::optional<std::filesystem::path>& file);
// At start-up: puts back the volume of a run that ended lowered.
void recover(VolumeControl& volume, const std::optional<std::filesystem::path>& file);

// <data dir>/audio-ducking.state.json, the directory created on the way
// (a failure to create it is ignored).
std::optional<std::filesystem::path> state_path(shell::App& app);

// Entry points of the host.
shell::Json command_apply(shell::App& app, const dispatcher::CallArgs& args);
shell::Json command_restore(shell::App& app, const dispatcher::CallArgs& args);
void recover_on_boot(shell::App& app);
void restore_blocking(shell::App& app);

}  // namespace orvane::audio_ducking
