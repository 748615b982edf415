/*
 * Turns the scenario table file into BoardScenario records, reading it afresh on each call. Empty
 * lines and lines starting with '#' are passed over. A row is cut at '|' into five trimmed
 * columns, and the fault and failing-step columns are cut again at ';'. A row with any other
 * number of columns throws.
 */
#include "scenario_table.h"

#include <sstream>
#include <stdexcept>

#include "fault_text.h"
#include "support.h"

namespace testing_support {

namespace {

std::string trim(const std::string& text)
{
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    // getline yields no part after a final separator: "a|b|" gives two parts, while "a|b| " gives
    // three, the last one empty.
    for (std::string part; std::getline(in, part, separator);)
        parts.push_back(trim(part));
    return parts;
}

std::vector<std::string> every_step()
{
    std::vector<std::string> steps;
    for (std::string s : {"8", "9", "A", "B"}) {
        // The tests compare these whole with the steps they build, so the spelling matters:
        // "A0000-Affff erase", with upper case only in the leading digits.
        steps.push_back(s + "0000-" + s + "ffff erase");
        steps.push_back(s + "0000-" + s + "7fff program");
        steps.push_back(s + "8000-" + s + "ffff program");
    }
    return steps;
}

}  // namespace

std::vector<BoardScenario> board_scenarios()
{
    std::vector<BoardScenario> scenarios;
    std::stringstream in(read_file(SCENARIO_TABLE));
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> columns = split(line, '|');
        if (columns.size() != 5)
            throw std::runtime_error("a scenario row of " + std::to_string(columns.size()) +
                                     " columns, not 5: " + line);
        BoardScenario scenario{columns[0], {}, columns[2], {}, columns[4]};
        for (const auto& fault : split(columns[1], ';'))
            if (!fault.empty())
                scenario.faults.push_back(board::parse_fault(fault));
        if (columns[3] == "all")
            scenario.failing_steps = every_step();
        else
            for (const auto& step : split(columns[3], ';'))
                if (!step.empty())
                    scenario.failing_steps.push_back(step);
        scenarios.push_back(scenario);
    }
    return scenarios;
}

}  // namespace testing_support
