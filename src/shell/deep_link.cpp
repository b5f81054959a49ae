/*
 * Filters command-line arguments down to links and keeps the latest batch in one mutex-guarded
 * state shared by two callbacks. The query operation fills that state from the launch arguments on
 * first use, then ties the batch to the first document that asks. A later launch with links
 * replaces both the batch and its holder, then emits the event.
 */
#include "shell/deep_link.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

#include "shell/app.h"

namespace orvane::shell {

namespace {

// Longer arguments are not links anyone clicked; they are dropped rather than passed on.
constexpr std::size_t kMaxLinkLength = 8192;

std::string lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative char values,
    // which bytes of UTF-8 text can be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// `schemes` must be lowercase and without the colon: with {"orvane"}, "Orvane:open" splits at
// index 6 and matches as "orvane", while ":open" and "open" fail.
bool is_link(const std::string& arg, const std::vector<std::string>& schemes) {
    if (arg.empty() || arg.size() > kMaxLinkLength) {
        return false;
    }
    if (std::any_of(arg.begin(), arg.end(),
                    [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
        return false;
    }
    auto colon = arg.find(':');
    if (colon == std::string::npos || colon == 0) {
        return false;
    }
    std::string scheme = lower(arg.substr(0, colon));
    return std::find(schemes.begin(), schemes.end(), scheme) != schemes.end();
}

// The page document that was handed a list of links.
struct Holder {
    std::string window;
    // Tells apart two documents shown in turn under the same window label.
    std::uint64_t document = 0;
    bool operator==(const Holder&) const = default;
};

struct DeepLinkState {
    std::mutex mutex;
    // Set once `current` has been filled from either source, so the launch arguments are read at
    // most once.
    bool seeded = false;
    std::vector<std::string> current;
    std::optional<Holder> holder;  // none while `current` waits for a page
};

}  // namespace

std::vector<std::string> deep_link_urls(const std::vector<std::string>& args,
                                        const std::vector<std::string>& schemes) {
    std::vector<std::string> lowered;
    for (const auto& scheme : schemes) {
        lowered.push_back(lower(scheme));
    }
    std::vector<std::string> urls;
    // Starts at 1 to skip argv[0]; an empty `args` yields no links.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (is_link(args[i], lowered)) {
            urls.push_back(args[i]);
        }
    }
    return urls;
}

void install_deep_link(App& app) {
    auto state = std::make_shared<DeepLinkState>();
    app.add_operation("deep_link|get_current", [state](App& app, Invocation& call) {
        Holder asking{call.window, app.document_of(call.window)};
        std::vector<std::string> urls;
        {
            std::lock_guard lock(state->mutex);
            if (!state->seeded) {
                state->seeded = true;
                state->current = deep_link_urls(app.launch_args(), app.config().deep_link_schemes);
            }
            // The first asker claims the batch even when it is empty.
            if (!state->holder) {
                state->holder = asking;
            }
            // Any other document falls through with `urls` empty, and its call still resolves.
            if (state->holder == asking) {
                urls = state->current;
            }
        }
        call.responder->resolve(urls);
    });
    app.on_second_launch(
        [state](App& app, const std::vector<std::string>& args, const std::string&) {
            auto urls = deep_link_urls(args, app.config().deep_link_schemes);
            if (urls.empty()) {
                return;
            }
            // The page that listens is handed the links by the event; one still starting
            // finds them waiting when it asks.
            std::optional<Holder> listening;
            for (const auto& label : app.window_labels()) {
                if (app.has_listener(label, kDeepLinkEvent)) {
                    listening = Holder{label, app.document_of(label)};
                    break;
                }
            }
            {
                std::lock_guard lock(state->mutex);
                // Without this, a first query arriving after this launch would overwrite the new
                // links with those of the first launch.
                state->seeded = true;
                state->current = urls;
                // An empty `listening` clears the old holder, so the next document to ask can
                // claim the batch.
                state->holder = listening;
            }
            std::fprintf(stderr, "[deep-link] %zu link(s) from a later launch\n", urls.size());
            app.emit(kDeepLinkEvent, urls);
        });
}

}  // namespace orvane::shell
