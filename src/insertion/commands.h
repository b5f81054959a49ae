// The insertion commands as the dispatcher calls them.
#pragma once

#include "dispatcher.h"

namespace orvane::insertion {

shell::Json command_insert_at_cursor(shell::App& app, const dispatcher::CallArgs& args);
shell::Json command_simulate_paste(shell::App& app, const dispatcher::CallArgs& args);

// The record of lent key codes in the data folder ("lent-keys.state.json"):
// the keys a run killed before it gave them back are taken over and go back
// as this run's own would, and this run's are recorded there.
inline constexpr const char* kLentKeysFile = "lent-keys.state.json";
void recover_lent_keys_on_boot(shell::App& app);

}  // namespace orvane::insertion
