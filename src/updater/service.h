// The shell's self-updater service for the pages:
//   "updater|check" → null, or {rid, version, currentVersion, date, body};
//   "updater|download" {rid, onEvent}: downloads and verifies the offer;
//   "updater|install" {rid}: puts a downloaded offer in place;
//   "updater|download_and_install" {rid, onEvent}: both.
// Progress goes to the `onEvent` channel as {event: "Started", data:
// {contentLength?}}, {event: "Progress", data: {chunkLength}}, {event: "Finished"}.
#pragma once

#include "shell/app.h"

namespace orvane::updater {

void install_service(shell::App& app);

}  // namespace orvane::updater
