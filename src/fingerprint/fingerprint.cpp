/*
 * Reads the machine id, checks its form and hashes it, so that callers get a digest in place of
 * the id itself. Data runs one way: read_machine_id loads the file, parse_machine_id trims and
 * checks the content, compute hashes the result, and command_get hands it to the dispatcher.
 * Failures travel up as Answer values until command_get turns them into a CommandError.
 */
#include "fingerprint/fingerprint.h"

#include <glib.h>

namespace orvane::fingerprint {
namespace {

constexpr std::string_view kWhiteSpace = " \t\r\n";

Answer ok(std::string value) {
    return {true, std::move(value)};
}
Answer failure(std::string text) {
    return {false, std::move(text)};
}

}  // namespace

Answer parse_machine_id(std::string_view content, std::string_view source) {
    auto first = content.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) {
        return failure("no machine id in " + std::string(source));
    }
    auto last = content.find_last_not_of(kWhiteSpace);
    std::string_view id = content.substr(first, last - first + 1);
    // Length and alphabet are both strict: uppercase digits or a dashed 36-character UUID fail.
    bool valid = id.size() == 32;
    for (char c : id) {
        valid = valid && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    }
    // A freshly installed system may hold "uninitialized" until first boot.
    if (!valid) {
        return failure("no valid machine id in " + std::string(source));
    }
    return ok(std::string(id));
}

Answer read_machine_id(const std::filesystem::path& file) {
    char* data = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (!g_file_get_contents(file.c_str(), &data, &length, &error)) {
        // GLib leaves the error for the caller to free, so its message is copied first.
        std::string cause = error->message;
        g_error_free(error);
        return failure(cause);
    }
    std::string content(data, length);
    g_free(data);
    return parse_machine_id(content, file.string());
}

std::string sha256_hex(std::string_view text) {
    char* digest = g_compute_checksum_for_data(
        G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(text.data()), text.size());
    std::string hex = digest;
    g_free(digest);
    return hex;
}

Answer compute(const std::filesystem::path& file) {
    auto id = read_machine_id(file);
    if (!id.ok) {
        return failure("machine id: " + id.text);
    }
    // The hash covers the trimmed id, so a trailing newline in the file does not change it.
    return ok(sha256_hex(id.text));
}

dispatcher::Json command_get(shell::App&, const dispatcher::CallArgs&) {
    auto fingerprint = compute();
    if (!fingerprint.ok) {
        throw dispatcher::CommandError(fingerprint.text);
    }
    return fingerprint.text;
}

}  // namespace orvane::fingerprint
