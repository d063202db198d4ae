/*
 * Answers a small subset of WQL over Win32_Service from systemd units. QueryServices checks the
 * computer name and parses the query before it runs anything, then lists the unit files, reads
 * their properties in one systemctl show call and keeps the units that meet all conditions. The
 * result is a table of text: a header row, then one numbered row per unit with the requested
 * properties in the order asked. When a step fails, Error holds the reason and the counts are not
 * set by this code.
 */
#include "ServiceQuery.h"

#include "Process.h"
#include "Systemd.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>
#include <sstream>

// Systemd service units shaped as Win32_Service objects.
namespace quillon::platform {

namespace {

using detail::RunProgram;

std::string Lower(std::string s) {
    // tolower is undefined for negative values, hence the unsigned char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    // Text made only of blanks stops here, as substr would throw on npos.
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// One comparison of the WHERE part; `equal` is true for "=" and false for "<>".
struct Condition {
    std::string property; // lower case
    bool equal;
    std::string value;
};

struct Query {
    std::vector<std::string> properties;
    std::vector<Condition> conditions;
};

bool ParseWql(const std::string& wql, Query& q, std::string& error) {
    // Group 1 is the property list and group 2 the conditions. Without a WHERE, group 2 is empty,
    // no condition is stored and every unit is kept.
    static const std::regex select(R"(^\s*SELECT\s+(.+?)\s+FROM\s+Win32_Service\s*(?:WHERE\s+(.+?))?\s*$)",
                                   std::regex::icase);
    std::smatch m;
    if (!std::regex_match(wql, m, select)) {
        error = "unsupported query";
        return false;
    }
    std::stringstream props(m[1].str());
    // The names keep the case of the query, because they also become the column headers.
    for (std::string p; std::getline(props, p, ',');)
        q.properties.push_back(Trim(p));
    std::string where = m[2].str();
    static const std::regex cond(R"(^\s*(\w+)\s*(=|<>)\s*'([^']*)'\s*(?:AND\s+|$))", std::regex::icase);
    // Each pass takes one condition and its AND off the front. "Name='a' AND State<>'Running'"
    // leaves "State<>'Running'" for the next pass. What the pattern does not cover, such as OR,
    // LIKE or parentheses, is refused with the remaining text in the error.
    while (!Trim(where).empty()) {
        std::smatch c;
        if (!std::regex_search(where, c, cond)) {
            error = "unsupported condition: " + where;
            return false;
        }
        // The property is lowered to match the keys of the row map built in QueryServices; the
        // value keeps its case until it is compared.
        q.conditions.push_back({Lower(c[1].str()), c[2].str() == "=", c[3].str()});
        where = c.suffix().str();
    }
    return true;
}

// The argv[] of a `systemctl show` ExecStart value: "{ path=... ; argv[]=a b c ; ... }".
std::vector<std::string> ExecArgv(const std::string& exec) {
    std::vector<std::string> args;
    const auto at = exec.find("argv[]=");
    if (at == std::string::npos)
        return args;
    // Searched from the argv[] part on, as the path before it ends with the same " ;".
    const auto end = exec.find(" ;", at);
    const std::string text = exec.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7);
    std::string cur;
    bool quoted = false, any = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            cur += text[++i];
            any = true;
        } else if (c == '"') {
            // Quotes are dropped from the argument and only switch the splitting at spaces off and
            // on: "a b"c is the single argument a bc.
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any)
                args.push_back(cur);
            cur.clear();
            any = false;
        } else {
            cur += c;
            any = true;
        }
    }
    // The last argument has no space after it, so it is added here.
    if (any)
        args.push_back(cur);
    return args;
}

// Arguments holding a "/" or a blank in double quotes, as a Windows service's command line shows them.
std::string PathName(const std::string& exec) {
    std::string out;
    for (const std::string& a : ExecArgv(exec)) {
        if (!out.empty())
            out += ' ';
        // Only the display form is quoted: quotes inside an argument are not escaped, so the text
        // is not meant to be split again.
        out += a.find_first_of("/ ") == std::string::npos ? a : "\"" + a + "\"";
    }
    return out;
}

// These are the words Win32_Service uses for StartMode, so conditions such as StartMode='Auto'
// work unchanged.
std::string StartMode(const std::string& unitFileState) {
    if (unitFileState == "enabled" || unitFileState == "enabled-runtime" || unitFileState == "alias")
        return "Auto";
    if (unitFileState == "disabled" || unitFileState == "masked" || unitFileState == "masked-runtime")
        return "Disabled";
    return "Manual";
}

std::string State(const std::string& active) {
    switch (detail::StateOfUnit(active)) {
    case ServiceState::Running:
        return "Running";
    case ServiceState::StartPending:
        return "Start Pending";
    case ServiceState::StopPending:
        return "Stop Pending";
    // Whatever is not running or pending is reported as stopped, an unknown state included.
    default:
        return "Stopped";
    }
}

std::string UnitName(const std::string& id) {
    const std::string suffix = ".service";
    // Conditions and cells see the short name: a query has to ask for Name='ssh', not
    // 'ssh.service'.
    return id.size() > suffix.size() && id.compare(id.size() - suffix.size(), suffix.size(), suffix) == 0
               ? id.substr(0, id.size() - suffix.size())
               : id;
}

} // namespace

// No COM is used here: services are read through systemctl, so there is nothing to enter or leave.
ComApartment::ComApartment() = default;
ComApartment::~ComApartment() = default;

ServiceQueryResult QueryServices(const std::string& Computer, const std::string&, const std::string&,
                                 const std::string&, const std::string& Wql) {
    ServiceQueryResult result;
    // An empty name, "." and "localhost" in any case mean this machine. The three unnamed
    // parameters are ignored.
    if (!Computer.empty() && Computer != "." && Lower(Computer) != "localhost") {
        result.Error = "only the local machine is supported";
        return result;
    }
    Query q;
    if (!ParseWql(Wql, q, result.Error))
        return result;

    const auto list =
        RunProgram({"systemctl", "list-unit-files", "--type=service", "--no-legend", "--no-pager"});
    if (list.exitCode != 0) {
        result.Error = "systemctl list-unit-files failed";
        return result;
    }
    std::vector<std::string> units;
    std::istringstream lines(list.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string unit;
        words >> unit;
        // Only the first word of each line is the unit; templates are left out because they cannot
        // be shown without an instance name.
        if (!unit.empty() && unit.find("@.") == std::string::npos)
            units.push_back(unit);
    }

    // The first cell of the header is blank, above the column of row numbers.
    result.Table.push_back({""});
    for (const std::string& p : q.properties)
        result.Table[0].push_back(p);
    // Without units the table keeps just its header and the count is 0; systemctl show called with
    // no name would describe the manager instead.
    if (!units.empty()) {
        std::vector<std::string> argv{"systemctl", "show",
                                      "--property=Id,Description,ExecStart,ActiveState,UnitFileState", "--"};
        argv.insert(argv.end(), units.begin(), units.end());
        const auto show = RunProgram(argv);
        if (show.exitCode != 0) {
            result.Error = "systemctl show failed";
            return result;
        }
        std::vector<std::map<std::string, std::string>> blocks(1);
        std::istringstream in(show.out);
        for (std::string line; std::getline(in, line);) {
            if (line.empty()) {
                // Opens a block only after a filled one, so the separators between units never
                // leave an empty block in the middle.
                if (!blocks.back().empty())
                    blocks.emplace_back();
                continue;
            }
            const auto eq = line.find('=');
            if (eq != std::string::npos)
                blocks.back()[line.substr(0, eq)] = line.substr(eq + 1);
        }
        for (auto& b : blocks) {
            if (b["Id"].empty())
                continue;
            // Keys are in lower case, as both the conditions and the requested properties are
            // lowered before they are looked up. Systemd has one description per unit, which
            // serves as display name and description alike.
            std::map<std::string, std::string> row{{"name", UnitName(b["Id"])},
                                                   {"displayname", b["Description"]},
                                                   {"description", b["Description"]},
                                                   {"pathname", PathName(b["ExecStart"])},
                                                   {"startmode", StartMode(b["UnitFileState"])},
                                                   {"state", State(b["ActiveState"])},
                                                   {"status", "OK"}};
            // The match result is compared with the operator: for State<>'Running', a stopped unit
            // gives false == false and is kept. A property not in the row compares as an empty
            // string.
            const bool keep = std::all_of(q.conditions.begin(), q.conditions.end(), [&](const Condition& c) {
                // WQL compares strings without regard to case.
                return (Lower(row[c.property]) == Lower(c.value)) == c.equal;
            });
            if (!keep)
                continue;
            // The header is already in the table, so its size is the number of this row: 1 for the
            // first unit kept.
            std::vector<std::string> cells{std::to_string(result.Table.size())};
            // A property this table does not provide gives an empty cell, so each row stays as
            // wide as the header.
            for (const std::string& p : q.properties)
                cells.push_back(row[Lower(p)]);
            result.Table.push_back(cells);
        }
    }
    // The header row is not counted.
    result.Instances = int(result.Table.size()) - 1;
    result.Count = result.Instances;
    return result;
}

} // namespace quillon::platform
