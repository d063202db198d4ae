/*
 * Lists systemd service units as service entries, either all installed ones or those named by the
 * caller. Both ways end in ShowServices, which asks systemctl for all the units in one call,
 * splits the answer into one block of properties per unit and turns each block into an entry. The
 * caller's list is cleared first, so after a failure it is empty and `error` holds the reason.
 */
#include "ServiceList.h"

#include "Process.h"
#include "Systemd.h"

#include <map>
#include <sstream>

// Systemd service units as the machine's services.
namespace quillon::platform {

namespace {

using detail::RunProgram;

// The argv[] of a `systemctl show` ExecStart value: "{ path=... ; argv[]=a b c ; ... }".
std::vector<std::string> ExecArgv(const std::string& exec) {
    std::vector<std::string> args;
    const auto at = exec.find("argv[]=");
    if (at == std::string::npos)
        return args;
    const auto end = exec.find(" ;", at);
    // The 7 is the length of "argv[]=". From "{ path=/bin/a ; argv[]=/bin/a -x ; ... }" this keeps
    // "/bin/a -x".
    const std::string text = exec.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7);
    std::string cur;
    // `any` tells an argument that is empty but was written as "" from no argument at all, so
    // repeated spaces add nothing to the list.
    bool quoted = false, any = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The escaped character is taken as it is, so an escaped space does not split and an
        // escaped quote does not open a quoted part.
        if (c == '\\' && i + 1 < text.size()) {
            cur += text[++i];
            any = true;
        } else if (c == '"') {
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
        // The arguments /bin/a and -x give "/bin/a" -x, with only the first in quotes.
        out += a.find_first_of("/ ") == std::string::npos ? a : "\"" + a + "\"";
    }
    return out;
}

ServiceStartMode StartMode(const std::string& unitFileState) {
    if (unitFileState == "enabled" || unitFileState == "enabled-runtime" || unitFileState == "alias")
        return ServiceStartMode::Auto;
    if (unitFileState == "disabled" || unitFileState == "masked" || unitFileState == "masked-runtime")
        return ServiceStartMode::Disabled;
    // Units that are neither enabled nor disabled by themselves, such as "static" ones, and an
    // empty state end up here.
    return ServiceStartMode::Manual;
}

std::string UnitName(const std::string& id) {
    const std::string suffix = ".service";
    // "ssh.service" gives "ssh"; the size test leaves a bare ".service" whole instead of making an
    // empty name.
    return id.size() > suffix.size() && id.compare(id.size() - suffix.size(), suffix.size(), suffix) == 0
               ? id.substr(0, id.size() - suffix.size())
               : id;
}

// `systemctl show` of the units, those the machine knows.
bool ShowServices(const std::vector<std::string>& units, std::vector<ServiceEntry>& services,
                  std::string& error) {
    std::vector<std::string> argv{
        "systemctl", "show", "--property=Id,Description,ExecStart,ActiveState,UnitFileState,LoadState", "--"};
    argv.insert(argv.end(), units.begin(), units.end());
    const auto show = RunProgram(argv);
    if (show.exitCode != 0) {
        error = "systemctl show failed";
        return false;
    }
    // systemctl show puts an empty line between units. A new block is opened only once the last
    // one holds something, so extra empty lines leave no gaps.
    std::vector<std::map<std::string, std::string>> blocks(1);
    std::istringstream in(show.out);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) {
            if (!blocks.back().empty())
                blocks.emplace_back();
            continue;
        }
        // Cut at the first "=" only, since values such as ExecStart hold more of them.
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            blocks.back()[line.substr(0, eq)] = line.substr(eq + 1);
    }
    // Reading a missing property through [] gives an empty string, so a block left empty at the
    // end has no Id and is skipped. A name the machine does not know comes back as "not-found" and
    // is dropped without an error.
    for (auto& b : blocks)
        if (!b["Id"].empty() && b["LoadState"] != "not-found")
            services.push_back({UnitName(b["Id"]), b["Description"], PathName(b["ExecStart"]),
                                StartMode(b["UnitFileState"]), detail::StateOfUnit(b["ActiveState"]), "OK"});
    return true;
}

} // namespace

bool ListServices(std::vector<ServiceEntry>& services, std::string& error) {
    services.clear();
    const auto list =
        RunProgram({"systemctl", "list-unit-files", "--type=service", "--no-legend", "--no-pager"});
    if (list.exitCode != 0) {
        error = "systemctl list-unit-files failed";
        return false;
    }
    std::vector<std::string> units;
    std::istringstream lines(list.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string unit;
        words >> unit;
        // A template such as "getty@.service" cannot be shown without an instance name, and would
        // make the whole call fail.
        if (!unit.empty() && unit.find("@.") == std::string::npos)
            units.push_back(unit);
    }
    // Without a unit name, systemctl show would describe the manager itself, so no units means
    // success with an empty list.
    return units.empty() || ShowServices(units, services, error);
}

bool DescribeServices(const std::vector<std::string>& names, std::vector<ServiceEntry>& services,
                      std::string& error) {
    services.clear();
    // A listing of unit files names a template, never an instance: neither is a service of its own.
    std::vector<std::string> units;
    // The result can be shorter than `names`, so entries are to be matched by name and not by
    // position.
    for (const std::string& name : names)
        if (!name.empty() && name.find('@') == std::string::npos)
            units.push_back(name.ends_with(".service") ? name : name + ".service");
    return units.empty() || ShowServices(units, services, error);
}

} // namespace quillon::platform
