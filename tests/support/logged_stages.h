#pragma once
// The stages of a dictation as the program logs them, read back from its
// output by the dictation benchmark.

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::testing {

using Stages = std::map<std::string, std::vector<double>>;

// The stages of every dictation the program logged: the page's timings line
// ("[dictation] timings {...}", with its "stages") and the host's
// ("[insertion] stages: NAME X ms, ..."), by stage name.
inline Stages logged_stages(const std::string& output) {
    Stages stages;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (auto at = line.find("[dictation] timings {"); at != std::string::npos) {
            auto start = at + std::string("[dictation] timings ").size();
            nlohmann::json report = nlohmann::json::parse(
                line.substr(start, line.rfind('}') + 1 - start), nullptr, false);
            if (report.is_discarded() || report.value("outcome", "") != "completed") {
                continue;
            }
            // Held by name: a loop over the items of the temporary `value()` gives
            // would read it after its end.
            nlohmann::json stage_list = report.value("stages", nlohmann::json::object());
            for (auto& [name, value] : stage_list.items()) {
                if (value.is_number()) {
                    stages["page " + name].push_back(value.get<double>());
                }
            }
            if (report["insertMs"].is_number()) {
                stages["page insertMs"].push_back(report["insertMs"].get<double>());
            }
        } else if (auto host = line.find("[insertion] stages: "); host != std::string::npos) {
            std::istringstream parts(
                line.substr(host + std::string("[insertion] stages: ").size()));
            for (std::string part; std::getline(parts, part, ',');) {
                auto end = part.rfind(" ms");
                auto space = part.rfind(' ', end == std::string::npos ? 0 : end - 1);
                if (end == std::string::npos || space == std::string::npos) {
                    continue;
                }
                std::string name = part.substr(0, space);
                name.erase(0, name.find_first_not_of(' '));
                stages["host " + name].push_back(
                    std::stod(part.substr(space + 1, end - space - 1)));
            }
        }
    }
    return stages;
}

}  // namespace orvane::testing
