// Runs the bridge fuzz input over the kept corpus and over a generated table of
// mutations of it (a fixed seed, so every run sends the same inputs), plus the
// messages that once ended the host: deep nesting and oversized messages.
// Usage: bridge_fuzz_replay CORPUS_DIR [ROUNDS]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/bridge_fuzz.h"

namespace {

void run(const std::string& input) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

std::string nested(std::size_t depth, char open, char close, const std::string& inner) {
    std::string text;
    text.reserve(depth * 2 + inner.size());
    text.append(depth, open);
    text += inner;
    text.append(depth, close);
    return text;
}

std::string call(const std::string& cmd, const std::string& args) {
    return "{\"cmd\":\"" + cmd + "\",\"args\":" + args + ",\"top\":true}";
}

// Pieces a mutation splices in: the characters and words of the message syntax.
const char* const kPieces[] = {
    "[",       "]",       "{",     "}",  ",",     ":",        "\"",
    "null",    "true",    "false", "-1", "1e999", "\"true\"", "{\"__ORVANE_CHANNEL__\":",
    "\\u0000", "\\ud800", "0.5"};

std::string mutate(std::string text, std::mt19937& random) {
    int steps = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < steps; ++i) {
        std::size_t at = text.empty() ? 0 : random() % (text.size() + 1);
        switch (random() % 5) {
            case 0:  // flip a byte
                if (!text.empty()) {
                    text[at % text.size()] = static_cast<char>(random() % 256);
                }
                break;
            case 1:  // cut the text short
                text.resize(at);
                break;
            case 2:  // splice in a piece of syntax
                text.insert(at, kPieces[random() % std::size(kPieces)]);
                break;
            case 3:  // repeat a stretch
                if (!text.empty()) {
                    std::size_t from = random() % text.size();
                    std::size_t length = std::min<std::size_t>(random() % 32, text.size() - from);
                    text.insert(at, text.substr(from, length));
                }
                break;
            default:  // open a run of arrays
                text.insert(at, std::string(1 + random() % 100, '['));
                break;
        }
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR [ROUNDS]\n", argv[0]);
        return 2;
    }
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 200;
    std::vector<std::string> corpus;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
        files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        corpus.push_back(text.str());
        run(corpus.back());
    }

    // The messages that ended the host before the limits.
    for (std::size_t depth : {100'000u, 1'000'000u}) {
        run(call("tray_set_title", nested(depth, '[', ']', "")));
        run(call("nope", "{\"a\":" + nested(depth, '[', ']', "") + "}"));
        run(call("plugin:event|emit",
                 "{\"event\":\"x\",\"payload\":" + nested(depth, '[', ']', "") + "}"));
        std::string objects;
        for (std::size_t i = 0; i < depth; ++i) {
            objects += "{\"a\":";
        }
        objects += "1" + std::string(depth, '}');
        run(call("plugin:store|set", objects));
    }
    run("{\"cmd\":\"tray_set_title\",\"args\":{\"title\":\"t\"},\"top\":\"true\"}");
    run(call("tray_set_title", "{\"title\":\"" + std::string(64u << 20, 'x') + "\"}"));

    std::mt19937 random(20261217);
    std::size_t count = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const auto& seed : corpus) {
            run(mutate(seed, random));
            ++count;
        }
    }
    std::printf("bridge fuzz: %zu corpus inputs, %zu generated inputs\n", corpus.size(), count);
    return 0;
}
