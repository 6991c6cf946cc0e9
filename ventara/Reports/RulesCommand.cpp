/*
 * Lists the rules in the user's settings file or changes them by one add, remove or move. The
 * action word picks the usage line and the argument count, then the file is opened and its rules
 * are copied as JSON. An edit works on that copy, gets a line describing its result, and is saved
 * only after the edit was accepted and no heat test was found running. Refusals leave through
 * fail, with status 2 for root and bad input and 1 for trouble with the file, so a status that is
 * returned is 0.
 */
#include "ventara/Reports/RulesCommand.h"

#include "FanCore/Control/Status.h"
#include "FanCore/Platform/Machine.h"
#include "FanCore/Rules/RuleEdits.h"
#include "FanCore/Rules/RuleSet.h"
#include "FanCore/Rules/RulesFile.h"
#include "FanCore/Shared/Ventara.h"
#include "FanCore/Text/Json.h"
#include "FanCore/Text/Number.h"
#include "FanCore/Text/Printable.h"
#include "ventara/Console/Console.h"

#include <map>

namespace {

constexpr const char* addUsage =
    "usage: ventara rules add --battery|--ac|--from HH:MM --to HH:MM [--days mon-fri]|--running "
    "NAME ... --mode MODE [--floor N] [--boost on|off] [--curve T:P,...]";
constexpr const char* removeUsage = "usage: ventara rules remove N";
constexpr const char* moveUsage = "usage: ventara rules move N M";
constexpr const char* usage = "usage: ventara rules [add ...|remove N|move N M]";

// A status this old no longer tells what the service does, as in the menu bar.
constexpr double freshSeconds = 10;

// User text quoted back on the console.
constexpr size_t shownCap = 200;

[[noreturn]] void badInput(const std::string& why, const char* usageLine) {
    fail(why + "\n" + usageLine, 2);
}

/// One entry of the list as a line: "on battery → quiet", or why it is skipped.
std::string describe(const nlohmann::json& value, const Settings& settings) {
    // The variant holds either the rule or the reason it was refused, so a broken entry still gets
    // a line. Its JSON is user text, hence escaped and cut at shownCap.
    const auto parsed = Rule::parse(value, settings.customCurve);
    if (const auto* rule = std::get_if<Rule>(&parsed))
        return rule->text() + " \u2192 " + rule->effectText();
    return "skipped (" + std::get<std::string>(parsed) +
           "): " + text::printable(text::dumpJson(value), shownCap);
}

/// The rule text the service's fresh status names, if any.
std::optional<std::string> ruleInForce(const std::string& statusPath) {
    const auto status = Status::read(statusPath);
    if (!status || !status->rule) return std::nullopt;
    // An age of 10 s is already too old: 9.9 still lets a rule be marked, 10.0 does not.
    if (text::epochSeconds(text::now()) - text::epochSeconds(status->time) >= freshSeconds)
        return std::nullopt;
    return status->rule;
}

RulesFile openOrFail(const std::string& path) {
    auto file = RulesFile::open(path);
    if (auto* why = std::get_if<std::string>(&file)) fail(*why, 1);
    return std::get<RulesFile>(std::move(file));
}

int list(const RulesFile& file, const std::string& statusPath) {
    const nlohmann::json& rules = file.rules();
    if (rules.is_null() || (rules.is_array() && rules.empty())) {
        printLine("no rules: your own settings decide");
        return 0;
    }
    if (!rules.is_array()) {
        printLine("rules skipped: not a list: " + text::printable(text::dumpJson(rules), shownCap));
        return 0;
    }
    const RuleSet set = RuleSet::of(file.settings());
    const auto inForce = ruleInForce(statusPath);
    // The status names a rule by its text, not its number, so the number is looked up in the list
    // as it is now.
    const auto marked = inForce ? set.numberOf(*inForce) : std::nullopt;
    for (size_t i = 0; i < rules.size(); ++i) {
        // An empty optional equals no number, so without a fresh status no line is marked. The raw
        // entries are walked, skipped ones included, so the numbers shown are the ones remove and
        // move take.
        const bool here = marked == i + 1;
        printLine(std::string(here ? "* " : "  ") + std::to_string(i + 1) + "  " +
                  describe(rules[i], file.settings()) + (here ? "  (in force)" : ""));
    }
    if (file.settings().label) printLine("a heat test runs: the rules wait until it ends");
    return 0;
}

/// The rule the options of `rules add` describe, checked as the service
/// would read it.
nlohmann::json ruleFromOptions(const std::vector<std::string>& args, const Settings& settings) {
    static const std::map<std::string, const char*> valued = {
        {"--from", "from"},       {"--to", "to"},
        {"--days", "days"},       {"--running", "running"},
        {"--mode", "mode"},       {"--floor", "floor"},
        {"--boost", "loadBoost"}, {"--curve", "customCurve"}};
    nlohmann::json rule = nlohmann::json::object();
    for (size_t i = 2; i < args.size(); ++i) {
        const std::string& option = args[i];
        const auto key = valued.find(option);
        // --battery and --ac share the field power, so the second of them meets the check for
        // repeats just as an option given twice does.
        const char* field = key != valued.end()                         ? key->second
                            : option == "--battery" || option == "--ac" ? "power"
                                                                        : nullptr;
        if (!field) badInput("unknown option " + text::printable(option, shownCap), addUsage);
        if (rule.contains(field)) {
            badInput(field == std::string("power") ? "--battery and --ac go once, not both"
                                                   : option + " given twice",
                     addUsage);
        }
        if (key == valued.end()) {
            rule[field] = option == "--battery" ? "battery" : "ac";
            continue;
        }
        if (i + 1 >= args.size()) badInput(option + " needs a value", addUsage);
        // Steps over the value too, so it is not read as an option: in "--mode --floor" the mode
        // becomes "--floor", and the rule check at the end judges it.
        const std::string& value = args[++i];
        if (option == "--floor") {
            const auto number = text::number(value);
            // Written as a negated range so that a NaN, which fails both comparisons, is refused
            // too.
            if (!number || !(*number >= 0 && *number <= 100))
                badInput("--floor must be a number from 0 to 100", addUsage);
            rule[field] = *number;
        } else if (option == "--boost") {
            if (value != "on" && value != "off") badInput("--boost must be on or off", addUsage);
            rule[field] = value == "on";
        } else {
            rule[field] = value;
        }
    }
    if (!rule.contains("mode")) badInput("--mode is needed", addUsage);
    // So far the options were looked at one by one. This catches what depends on several, such as
    // --from without --to, before the rule can reach the file.
    const auto parsed = Rule::parse(rule, settings.customCurve);
    if (const auto* why = std::get_if<std::string>(&parsed)) badInput(*why, addUsage);
    return rule;
}

/// A rule number of the command line, from 1.
long numberOf(const std::string& text, const char* usageLine) {
    // The range is not checked here: 0 or a number past the end is refused by the edit itself,
    // which knows the list.
    const auto number = text::integer(text);
    if (!number) badInput("not a rule number: " + text::printable(text, shownCap), usageLine);
    return long(*number);
}

/// Writes `rules` into the file, or ends the program saying why not.
void saveOrFail(const RulesFile& file, const nlohmann::json& rules) {
    if (const auto why = file.save(rules)) fail(*why + "; the rules are as they were", 1);
}

} // namespace

int rulesCommand(const std::vector<std::string>& args, bool realUserIsRoot, const std::string& home,
                 const std::string& statusPath) {
    // Run as root, the file would become root's in the user's home.
    if (realUserIsRoot) fail("run rules as yourself, not root (the settings file is yours)", 2);
    const std::string action = args.size() > 1 ? args[1] : "";
    const char* usageLine = action == "add"      ? addUsage
                            : action == "remove" ? removeUsage
                            : action == "move"   ? moveUsage
                                                 : usage;
    if (usageLine == usage && !action.empty())
        badInput("unknown rules command " + text::printable(action, shownCap), usage);
    // The counts include the command and the action: remove N is 3, move N M is 4. Zero leaves add
    // to ruleFromOptions and the plain listing to the check below.
    const size_t arity = action == "remove" ? 3 : action == "move" ? 4 : 0;
    if (arity && args.size() != arity) badInput("wrong number of arguments", usageLine);
    // An empty action with more than one argument means that the argument itself was an empty
    // string, as in: rules "".
    if (action.empty() && args.size() > 1) badInput("unexpected arguments", usage);

    const std::string path = Ventara::settingsPath(home);
    const RulesFile file = openOrFail(path);
    if (action.empty()) return list(file, statusPath);

    // A copy, so a refused edit leaves nothing to undo, and the error branch below can still ask
    // the original whether it was a list at all.
    nlohmann::json rules = file.rules();
    std::optional<std::string> why;
    std::string done;
    if (action == "add") {
        const nlohmann::json rule = ruleFromOptions(args, file.settings());
        why = RuleEdits::add(rules, rule);
        // The new rule goes to the end, so the size after adding is its number.
        if (!why)
            done = "added rule " + std::to_string(rules.size()) + ": " +
                   describe(rule, file.settings());
    } else if (action == "remove") {
        const long number = numberOf(args[2], usageLine);
        // Removing shifts the later entries, so the removed one is described from the list as it
        // was: for rule 2 that is before[1].
        const nlohmann::json before = rules;
        why = RuleEdits::remove(rules, number);
        if (!why)
            done = "removed rule " + std::to_string(number) + ": " +
                   describe(before[size_t(number - 1)], file.settings());
    } else {
        const long from = numberOf(args[2], usageLine);
        const long to = numberOf(args[3], usageLine);
        why = RuleEdits::move(rules, from, to);
        // The rule is read at its new place: after move 4 1 it is rules[0].
        if (!why)
            done = "moved rule " + std::to_string(from) + " to " + std::to_string(to) + ": " +
                   describe(rules[size_t(to - 1)], file.settings());
    }
    if (why) {
        // Rules that are not a list are not bad input of this command.
        if (!file.rules().is_null() && !file.rules().is_array())
            fail(*why + "; fix them by hand", 1);
        badInput(*why, usageLine);
    }
    // The heat test puts its saved copy back at its end, and its label
    // suspends the rules meanwhile: an edit now would be lost.
    if (file.settings().label)
        fail("a heat test runs (its label is in the settings file); change the rules when it ends",
             1);
    // Ends the program on failure, so the line saying what was done appears only after a
    // successful write.
    saveOrFail(file, rules);
    printLine(done);
    return 0;
}

int rulesCommand(const std::vector<std::string>& args) {
    return rulesCommand(args, platform::realUserIsRoot(), platform::homeFolder(),
                        std::string(Status::path));
}
