// Lowering the output volume while the user dictates and putting it back
// afterwards, with a small record on disk so that a run that ends while the
// volume is lowered is mended at the next start.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "audio_ducking/volume.h"
#include "dispatcher.h"
#include "shell/app.h"

namespace orvane {

namespace audio_ducking {

// An output that was lowered and is to get its volume back: `snapshot` is the
// user's volume, and `lowered` the volumes it may sit at while it is lowered
// (empty in records of earlier versions, which named none).
struct Lowered {
    std::string sink;
    Volumes snapshot;
    std::vector<Volumes> lowered;
    bool operator==(const Lowered&) const = default;
};

}  // namespace audio_ducking

struct DuckingState {
    // Guards the values below; never held across a volume or file write.
    std::mutex mutex;
    // The output that was lowered with its volume (per channel) found before
    // the first lowering, the target most recently planned, and the last
    // target the output took.
    std::optional<audio_ducking::OutputVolume> baseline;
    std::optional<audio_ducking::Volumes> applied;
    std::optional<audio_ducking::Volumes> in_force;
    // Outputs lowered by an earlier episode (of this run or an earlier one)
    // whose volume is still to be put back: the output was away, or the sound
    // server did not answer.
    std::vector<audio_ducking::Lowered> waiting;
    // Whether the retry thread runs, and whether the run is ending, after
    // which no retry thread starts.
    bool retrying = false;
    bool closing = false;
    // Held by every apply, restore and recovery attempt from start to end, so
    // that they never interleave (an apply reading a lowered volume as its
    // baseline).
    std::mutex sequence;
    // Tries the waiting outputs again every two seconds, or at once when
    // woken, until none is left. Last, so that it is stopped and joined
    // before the rest goes.
    bool woken = false;
    std::condition_variable_any retry_wake;
    std::jthread retry;
};

}  // namespace orvane

namespace orvane::audio_ducking {

inline constexpr std::string_view kStateFile = "audio-ducking.state.json";

// The highest volume a record may hold: the top of the sound server's own
// mixer (153 %). Anything above it, or below 0, is a damaged record.
inline constexpr double kHighestVolume = 1.53;

struct PersistedState {
    std::optional<Volumes> snapshot;
    // The output that was lowered; empty in records of earlier versions,
    // which always meant the default output.
    std::string sink;
    bool active = false;
    // The volumes the output may sit at while it is lowered: the target
    // planned last, and the one it took before if that differs.
    std::vector<Volumes> lowered;
    // Outputs of earlier episodes whose volume is still to be put back.
    std::vector<Lowered> waiting;
};

// {"snapshot":[1,0.6],"sink":"speaker","lowered":[[0.5,0.3]],"active":true,
// "waiting":[{"sink":"headset","snapshot":[0.9],"lowered":[[0.45]]}]}:
// compact, keys in this order, no newline; a snapshot holds one volume per
// channel, and an empty sink, `lowered` or `waiting` is left out.
std::string serialize_state(const PersistedState& state);
// Keys in any order, others ignored; a missing snapshot reads as null, and a
// single number (the form of earlier versions) as one volume for every
// channel; a missing sink as empty, and a missing `lowered` or `waiting` as
// none. A missing `active` (or any wrong type) makes the text unreadable.
std::optional<PersistedState> parse_state(std::string_view text);
// Whether every volume lies within [0, kHighestVolume].
bool plausible(const Volumes& volumes);

struct Change {
    OutputVolume baseline;
    Volumes target;
};
struct NothingToWrite {};
using Plan = std::variant<Change, NothingToWrite, std::string>;

// Under the state's lock: the baseline (read once per episode) and the
// target for `percent`. Changes nothing: `apply` keeps them once the record
// is written.
Plan plan_apply(DuckingState& state, VolumeControl& volume, float percent);

// Writes the record atomically (mode 0600); the error text when it cannot.
std::optional<std::string> persist(const std::optional<std::filesystem::path>& file,
                                   const PersistedState& record);

// The operations, given the volume and the record's path (none when the data
// directory is unknown). Nothing on success, else the error text. The volume
// is lowered only once the record that puts it back is written, and a
// restore puts back the output that was lowered, wherever the default is now.
std::optional<std::string> apply(DuckingState& state, VolumeControl& volume,
                                 const std::optional<std::filesystem::path>& file, float percent);
// A lowered output that is gone keeps its record, and gets its volume back
// from `volume` on the retry thread once it returns.
std::optional<std::string> restore(DuckingState& state, std::shared_ptr<VolumeControl> volume,
                                   const std::optional<std::filesystem::path>& file);
// At exit: like restore, but never fails; stops the recovery's retries.
void restore_blocking(DuckingState& state, VolumeControl& volume,
                      const std::optional<std::filesystem::path>& file);
// At start-up: takes up the record of a run that ended with outputs lowered
// and puts their volumes back on a thread of its own, trying again every two
// seconds until the sound server takes them and every output is there; the
// record names them until then. An output whose volume is no longer the
// lowered one the record names was set by the user since and keeps it. A
// record whose volumes are not plausible is dropped with a line on standard
// error, and one that cannot be rewritten is not trusted: neither is ever
// applied.
void recover(DuckingState& state, std::shared_ptr<VolumeControl> volume,
             const std::optional<std::filesystem::path>& file);
// Whether an output's volume is still to be put back.
bool recovery_pending(DuckingState& state);
// Has the retry thread try the waiting outputs again now rather than at its
// next turn.
void try_again_now(DuckingState& state);

// <data dir>/audio-ducking.state.json, the directory created on the way
// (a failure to create it is ignored).
std::optional<std::filesystem::path> state_path(shell::App& app);

// Entry points of the host.
shell::Json command_apply(shell::App& app, const dispatcher::CallArgs& args);
shell::Json command_restore(shell::App& app, const dispatcher::CallArgs& args);
void recover_on_boot(shell::App& app);
void restore_blocking(shell::App& app);

}  // namespace orvane::audio_ducking
