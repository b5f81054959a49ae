/*
 * Turns each new keyboard state into capture and trigger events. apply_input first feeds the
 * capture session, if capture mode is on, then checks the armed combination; both work from the
 * input just stored. update_config swaps the rules between inputs and drops whatever state no
 * longer fits them.
 */
#include "hold_listener/automaton.h"

#include <algorithm>

namespace orvane::hold_listener {
namespace {

std::uint64_t since(std::uint64_t start, std::uint64_t now) {
    // Clamped at 0, since the unsigned subtraction would wrap if now were before start.
    return now > start ? now - start : 0;
}

}  // namespace

std::string_view phase_name(Phase phase) {
    return phase == Phase::Press ? "press" : "release";
}

nlohmann::ordered_json payload(const CaptureEvent& event) {
    nlohmann::ordered_json json;
    json["combo"] = event.combo;
    json["phase"] = phase_name(event.phase);
    json["durationMs"] = event.duration_ms;
    return json;
}

nlohmann::ordered_json payload(const TriggerEvent& event) {
    nlohmann::ordered_json json;
    json["phase"] = phase_name(event.phase);
    return json;
}

bool ListenerModel::matches() const {
    // The match is exact: with "Alt+D" armed, Alt+Shift+D or a second held key does not count.
    if (!config_.spec || input_.modifiers != config_.spec->modifiers) {
        return false;
    }
    if (!config_.spec->key) {
        return input_.held.empty();
    }
    return input_.held.size() == 1 && *input_.held.begin() == *config_.spec->key;
}

std::vector<ListenerOutput> ListenerModel::apply_input(InputState input, std::uint64_t now) {
    input_ = std::move(input);
    std::vector<ListenerOutput> out;
    if (config_.capture) {
        if (auto combo = input_.combo()) {
            auto tokens =
                static_cast<std::uint64_t>(std::count(combo->begin(), combo->end(), '+')) + 1;
            if (!session_) {
                session_ = CaptureSession{*combo, tokens, now};
            }
            // A tie also replaces, so the session follows the newest of equally large
            // combinations. Going from Alt+D (2 tokens) back to Alt (1) keeps "Alt+D", which the
            // final release then reports.
            if (tokens >= session_->tokens) {
                session_->combo = std::move(*combo);
                session_->tokens = tokens;
            }
            out.emplace_back(
                CaptureEvent{session_->combo, Phase::Press, since(session_->start, now)});
        } else if (session_) {
            out.emplace_back(
                CaptureEvent{session_->combo, Phase::Release, since(session_->start, now)});
            session_.reset();
        }
    }
    bool match = matches();
    if (!pressed_ && match) {
        pressed_ = true;
        out.emplace_back(TriggerEvent{Phase::Press});
    } else if (pressed_ && !match) {
        pressed_ = false;
        out.emplace_back(TriggerEvent{Phase::Release});
    }
    return out;
}

void ListenerModel::update_config(ListenerConfig config) {
    if (!config.capture) {
        session_.reset();
    }
    // Compared before config_ is overwritten. A new spec starts unpressed, with no release for the
    // old one; an unchanged spec keeps pressed_, so switching capture mid-hold still leads to a
    // release.
    if (config.spec != config_.spec) {
        pressed_ = false;
    }
    config_ = std::move(config);
}

}  // namespace orvane::hold_listener
