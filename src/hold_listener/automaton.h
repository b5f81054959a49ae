// Turns the stream of keyboard states into hold-listener events: whether the
// armed combination is held, and, while a new shortcut is being recorded, the
// largest combination held so far and for how long. Times come from the caller.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "hold_listener/parse.h"

namespace orvane::hold_listener {

struct ListenerConfig {
    std::optional<ShortcutSpec> spec;  // the armed combination
    bool capture = false;              // capture mode on
};

enum class Phase { Press, Release };

std::string_view phase_name(Phase phase);

// Payload of "hold_listener:capture".
struct CaptureEvent {
    std::string combo;
    Phase phase;
    std::uint64_t duration_ms;

    friend bool operator==(const CaptureEvent&, const CaptureEvent&) = default;
};

// Payload of "hold_listener:trigger".
struct TriggerEvent {
    Phase phase;

    friend bool operator==(const TriggerEvent&, const TriggerEvent&) = default;
};

using ListenerOutput = std::variant<CaptureEvent, TriggerEvent>;

inline constexpr std::string_view kCaptureEvent = "hold_listener:capture";
inline constexpr std::string_view kTriggerEvent = "hold_listener:trigger";

// The payloads with their keys in the documented order.
nlohmann::ordered_json payload(const CaptureEvent& event);
nlohmann::ordered_json payload(const TriggerEvent& event);

struct CaptureSession {
    std::string combo;
    std::uint64_t tokens = 0;
    std::uint64_t start = 0;
};

class ListenerModel {
  public:
    explicit ListenerModel(ListenerConfig config) : config_(std::move(config)) {}

    // Stores `input` and answers what to emit, in order: at most one capture
    // event, then at most one trigger event.
    std::vector<ListenerOutput> apply_input(InputState input, std::uint64_t now);
    // Replaces the configuration; never produces an output.
    void update_config(ListenerConfig config);

    InputState& input() { return input_; }
    const ListenerConfig& config() const { return config_; }
    bool pressed() const { return pressed_; }

  private:
    bool matches() const;

    InputState input_;
    std::optional<CaptureSession> session_;
    ListenerConfig config_;
    bool pressed_ = false;
};

}  // namespace orvane::hold_listener
