// The "deep links" service: links of the program's own URL schemes handed to it on the command
// line, by the first launch and by every later launch that forwards to the running instance.
//
// Contract with the pages:
//   "deep_link|get_current" {} → [url…]: the links not yet handed to a page, that is the
//     links of the first launch, or of a later launch that no page was listening for. The
//     first page to ask receives them, and keeps receiving them for as long as it shows the
//     same document (each of its readers asks on its own); any other page, and the same
//     window once reloaded, receives []. A link is acted on once.
//   Event "deep-link://new-url", payload [url…]: sent to every window each time a later
//     launch forwards at least one link, in the order the launch listed them. When a page
//     listens, the links count as handed to it.
// Only arguments whose scheme is one of the configured deep-link schemes ("orvane:") count;
// every other argument (options, file names, other schemes) is ignored.
#pragma once

#include <string>
#include <vector>

namespace orvane::shell {

class App;

inline constexpr const char* kDeepLinkEvent = "deep-link://new-url";

// The links among `args` (a launch's argv, argv[0] first and never a link), in order.
std::vector<std::string> deep_link_urls(const std::vector<std::string>& args,
                                        const std::vector<std::string>& schemes);

void install_deep_link(App& app);

}  // namespace orvane::shell
