/*
 * Takes a snapshot of microphone use from the PulseAudio server. Each poll opens its own session,
 * learns which sources are monitors, and then uses that map to filter the recording streams.
 */
#include "mic_watcher/pulse_usage.h"

#include <map>

namespace orvane::mic_watcher {
namespace {

class PulseUsage : public UsageProbe {
  public:
    explicit PulseUsage(std::function<bool(pid_t)> is_ours) : is_ours_(std::move(is_ours)) {}

    std::optional<UsageSnapshot> poll() override {
        try {
            pulse::Session session;
            auto server = pulse::server_info(session);
            std::map<std::uint32_t, bool> monitor_of;  // source index -> is a monitor
            UsageSnapshot snapshot;
            for (const auto& source : pulse::sources(session)) {
                monitor_of[source.index] = source.monitor;
                // Without a matching source that is no monitor, the flag keeps its initial value.
                if (source.name == server.default_source && !source.monitor) {
                    snapshot.input_in_use = source.running;
                }
            }
            for (const auto& output : pulse::source_outputs(session)) {
                auto found = monitor_of.find(output.device);
                // Besides paused streams and monitor recordings, this drops a stream whose source
                // was not in the list read just before.
                if (output.corked || found == monitor_of.end() || found->second) {
                    continue;
                }
                // A stream without a process id counts as not ours.
                snapshot.captures.push_back({output.pid && is_ours_(*output.pid), output.binary,
                                             output.app_id, output.app_name});
            }
            return snapshot;
        } catch (const pulse::ServerError&) {
            // The watcher treats an empty snapshot as no application in use.
            return std::nullopt;
        }
    }

  private:
    std::function<bool(pid_t)> is_ours_;
};

}  // namespace

std::shared_ptr<UsageProbe> make_pulse_usage(std::function<bool(pid_t)> is_ours) {
    return std::make_shared<PulseUsage>(std::move(is_ours));
}

}  // namespace orvane::mic_watcher
