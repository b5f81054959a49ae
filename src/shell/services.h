// Shell services the pages reach as "plugin:<service>|<operation>".
#pragma once

#include "shell/app.h"

namespace orvane::shell {

// Process control: exit with a code, restart.
void install_process(App& app);

}  // namespace orvane::shell

namespace orvane::shell {

// HTTP fetch for the pages within the back-end scope, with the cookie jar:
// "http|fetch" {id?, url, method, headers: [[name, value]…], body?} →
// {status, statusText, url, headers, body}; "http|fetch_cancel" {id}.
void install_http(App& app);

// Loopback sign-in redirect listener: "oauth|start" {timeoutMs?} → port, the
// redirect address as the event "oauth://url"; "oauth|cancel" {port}.
void install_oauth(App& app);

}  // namespace orvane::shell
