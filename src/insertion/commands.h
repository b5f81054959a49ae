// The insertion commands as the dispatcher calls them.
#pragma once

#include "dispatcher.h"

namespace orvane::insertion {

shell::Json command_insert_at_cursor(shell::App& app, const dispatcher::CallArgs& args);
shell::Json command_simulate_paste(shell::App& app, const dispatcher::CallArgs& args);

}  // namespace orvane::insertion
