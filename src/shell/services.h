// Shell services the pages reach as "plugin:<service>|<operation>".
#pragma once

#include "shell/app.h"

namespace orvane::shell {

// Process control: exit with a code, restart.
void install_process(App& app);

}  // namespace orvane::shell
