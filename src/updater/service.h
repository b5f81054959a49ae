// The shell's self-updater service for the pages:
//   "updater|check" → null, or {rid, version, currentVersion, date, body,
//     installBlocked} (installBlocked: why the update cannot be put in place here, or null);
//   "updater|download" {rid, onEvent}: downloads and verifies the offer;
//   "updater|install" {rid}: puts a downloaded offer in place;
//   "updater|download_and_install" {rid, onEvent}: both.
// Progress goes to the `onEvent` channel as {event: "Started", data:
// {contentLength?}}, {event: "Progress", data: {chunkLength}}, {event: "Finished"}.
#pragma once

#include "shell/app.h"

namespace orvane::updater {

// Also removes what a killed run left half-downloaded beside the executable.
void install_service(shell::App& app);

// This program has started: the one an installed update replaced, kept until
// now to go back to, is removed.
void started(shell::App& app);

// Ends the update work of `app` at once (the program is quitting): a running
// check or download fails, nothing downloaded is put in place, and nothing
// new starts. Any thread.
void cancel_updates(shell::App& app);

}  // namespace orvane::updater
