/*
 * Wraps a CLI11 parser so that programs share one help layout and one wording of errors. Options
 * are declared first, each kept as a CLI11 option plus what this layer needs to know of it.
 * ParseOnly() looks for help and version, lets CLI11 split the arguments, then checks flags with
 * values, excluded pairs and leftovers in that order, and the first fault found becomes the error.
 * The standard options are added on the first parse or help request, so a program's own options
 * must be declared before that.
 */
#include "CommandLine.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>

namespace {

// CLI11's help, laid out as the programs' help always was: usage first, then what the program
// does, then the options with their value names only.
class HelpLayout : public CLI::Formatter {
public:
    explicit HelpLayout(std::string usage) : m_usage(std::move(usage)) { column_width(24); }

    // CLI11 calls this for App::help(). The usage text given at construction stands in for the one
    // CLI11 would build, so the name and mode are not used.
    std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override {
        std::string help = m_usage + "\n" + make_description(app) + Groups(app);
        if (!app->get_footer().empty())
            help += "\n" + app->get_footer() + "\n";
        return help;
    }
    std::string Groups(const CLI::App* app) const {
        std::string out;
        for (const std::string& group : app->get_groups()) {
            const auto options = app->get_options([&](const CLI::Option* o) {
                // Operands are left out of the listing; a group with an empty name is not shown
                // either.
                return o->get_group() == group && o->nonpositional();
            });
            if (!group.empty() && !options.empty())
                out += make_group(group, false, options);
        }
        return out;
    }
    std::string make_description(const CLI::App* app) const override {
        return app->get_description().empty() ? std::string() : app->get_description() + "\n";
    }
    std::string make_option_name(const CLI::Option* option, bool) const override {
        std::string names = option->get_name(false, true);
        // "-h,--help" becomes "-h, --help". The search resumes two characters on, past the comma
        // just written; from the same place it would find that comma again and never end.
        for (std::size_t at = names.find(','); at != std::string::npos;
             at = names.find(',', at + 2))
            names.replace(at, 1, ", ");
        return names;
    }
    std::string make_option_opts(const CLI::Option* option) const override {
        // A type size of 0 marks a flag, which has no value name to show.
        return option->get_type_size() == 0 ? std::string() : " " + option->get_type_name();
    }

private:
    std::string m_usage;
};

// CLI11 stores a flag given without a value (or with an empty one) as this, the one value it
// also takes from "--flag=true".
const std::string kBareFlag = "true";

} // namespace

class CommandLine::Option {
public:
    Option(CLI::Option* option, bool isFlag) : cli(option), flag(isFlag) {}
    // The CLI::App in Parser owns this object; the pointer is good as long as the CommandLine
    // lives.
    CLI::Option* const cli;
    const bool flag;
    std::vector<const Option*> excluded; // in the order Excludes named them
};

class CommandLine::Parser {
public:
    explicit Parser(std::string description) : app(std::move(description)) {}
    CLI::App app;
};

CommandLine::CommandLine(std::string usage, std::string description, std::string footer)
    : m_parser(std::make_unique<Parser>(std::move(description))), m_usage(std::move(usage)) {
    CLI::App& app = m_parser->app;
    // Called without a name, this removes CLI11's built-in help flag; otherwise declaring
    // "-h,--help" in AddStandardOptions() would clash with it.
    app.set_help_flag();
    // Arguments CLI11 cannot place are kept in remaining() instead of raising its own error, so
    // that ParseOnly() can word the message.
    app.allow_extras(true);
    app.footer(std::move(footer));
    app.formatter(std::make_shared<HelpLayout>(m_usage));
}

// Defined here, where Parser and Option are complete types: the unique_ptr members cannot delete
// them from the header alone.
CommandLine::~CommandLine() = default;

// The vector holds pointers, so the address returned stays valid when later options make it grow.
CommandLine::Option* CommandLine::Add(std::unique_ptr<Option> option) {
    m_options.push_back(std::move(option));
    return m_options.back().get();
}

CommandLine::Option* CommandLine::Flag(const std::string& name, const std::string& help) {
    return Add(std::make_unique<Option>(m_parser->app.add_flag(name)->description(help), true));
}

CommandLine::Option* CommandLine::Value(const std::string& name, const std::string& valueName,
                                        const std::string& help) {
    CLI::Option* option = m_parser->app.add_option(name)->type_name(valueName)->description(help);
    // Every value is kept when an option is repeated: with "--name a --name b", Texts() gives both
    // and Text() gives "b".
    option->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    return Add(std::make_unique<Option>(option, false));
}

void CommandLine::Operands(const std::string& valueName, const std::string& help) {
    // From no operands up to any number; the parse stores them in m_operands.
    m_parser->app.add_option(valueName, m_operands, help)->expected(0, -1);
}

// Last in the help, in the group of the options before them.
void CommandLine::AddStandardOptions() {
    // Both ParseOnly() and Help() come through here, and CLI11 throws if a name is declared twice.
    if (m_standardAdded)
        return;
    m_standardAdded = true;
    const auto options =
        m_parser->app.get_options([](const CLI::Option* o) { return o->nonpositional(); });
    const std::string group = options.empty() ? "Options" : options.back()->get_group();
    Group(Flag("-h,--help", "show this help and exit"), group);
    Group(Flag("--version", "show the version and exit"), group);
}

// Recorded on both sides, so ExcludedPair() finds the pair from whichever option was declared
// first.
void CommandLine::Excludes(Option* a, Option* b) {
    a->excluded.push_back(b);
    b->excluded.push_back(a);
}

void CommandLine::Group(Option* option, const std::string& group) {
    option->cli->group(group);
}

std::string CommandLine::Name(const Option* option) {
    return option->cli->get_name();
}

bool CommandLine::Given(const Option* option) {
    return option->cli->count() > 0;
}

std::vector<std::string> CommandLine::Texts(const Option* option) {
    return option->cli->results();
}

std::optional<std::string> CommandLine::Text(const Option* option) {
    if (option->cli->count() == 0 || option->cli->results().empty())
        return std::nullopt;
    return option->cli->results().back();
}

// The first flag, in the order of the arguments, that was given a value of its own.
std::optional<std::string> CommandLine::FlagWithValue() const {
    std::vector<std::pair<const CLI::Option*, size_t>> seen; // results read so far, per option
    for (const CLI::Option* given : m_parser->app.parse_order()) {
        auto at = std::find_if(seen.begin(), seen.end(),
                               [&](const auto& entry) { return entry.first == given; });
        if (at == seen.end())
            at = seen.insert(seen.end(), {given, 0});
        // The nth appearance of a flag in the parse order goes with its nth result. For "--a
        // --a=x" the results are "true" and "x": the first passes, the second gives "--a takes no
        // value".
        const size_t index = at->second++;
        const auto option = std::find_if(m_options.begin(), m_options.end(),
                                         [&](const auto& o) { return o->cli == given; });
        if (option != m_options.end() && (*option)->flag && index < given->results().size() &&
            given->results()[index] != kBareFlag)
            return Name(option->get()) + " takes no value";
    }
    return std::nullopt;
}

// Two options given together that exclude each other: the one declared first named first.
std::optional<std::string> CommandLine::ExcludedPair() const {
    for (const auto& option : m_options) {
        if (!Given(option.get()))
            continue;
        for (const Option* other : option->excluded) {
            if (Given(other))
                return Name(option.get()) + " cannot go with " + Name(other);
        }
    }
    return std::nullopt;
}

CommandLine::Parsed CommandLine::ParseOnly(const std::vector<std::string>& args) {
    AddStandardOptions();
    // Help and version need nothing else, as with most programs; after "--" they are operands.
    for (const std::string& arg : args) {
        if (arg == "--")
            break;
        // The scan does not know which arguments are values, so "--name --help" also asks for
        // help.
        if (arg == "-h" || arg == "--help")
            return {Outcome::Help, {}};
        if (arg == "--version")
            return {Outcome::Version, {}};
    }
    std::vector<std::string> reversed(args.rbegin(), args.rend()); // CLI11 takes them last first
    CLI::App& app = m_parser->app;
    try {
        app.parse(reversed);
    } catch (const CLI::ArgumentMismatch&) {
        // An option with a value takes the next argument whatever it is: only one given last
        // ("--name" or "--name=") can lack it, unless a flag before it was given a value.
        if (const auto flag = FlagWithValue())
            return {Outcome::Error, *flag};
        // "--name=" is cut to "--name". Looking the option up lets the message use its long name
        // even if the short one was typed.
        const std::string last = args.back().substr(0, args.back().find('='));
        const CLI::Option* option = app.get_option_no_throw(last);
        return {Outcome::Error, (option ? option->get_name() : last) + " needs a value"};
    } catch (const CLI::ParseError& e) {
        return {Outcome::Error, e.what()};
    }
    // CLI11 accepts a value on a flag, so this check is needed after a parse without errors too.
    if (const auto flag = FlagWithValue())
        return {Outcome::Error, *flag};
    if (const auto pair = ExcludedPair())
        return {Outcome::Error, *pair};
    bool operandsOnly = false;
    for (const std::string& arg : app.remaining()) {
        if (arg == "--" && !operandsOnly) {
            operandsOnly = true;
            continue;
        }
        // "--bogus=3" gives "unknown option --bogus". A lone "-", and anything after "--", is
        // reported as an unexpected argument instead.
        if (!operandsOnly && arg.size() > 1 && arg.starts_with("-"))
            return {Outcome::Error, "unknown option " + arg.substr(0, arg.find('='))};
        return {Outcome::Error, "unexpected argument \"" + arg + "\""};
    }
    return {Outcome::Run, {}};
}

std::string CommandLine::Help() {
    // Help may be asked for without a parse before it; this puts the standard options in the
    // listing all the same.
    AddStandardOptions();
    return m_parser->app.help();
}

int PrintHelp(const std::string& help) {
    std::fputs(help.c_str(), stdout);
    return 0;
}

int PrintVersion(const std::string& program, const std::string& version) {
    std::printf("%s %s\n", program.c_str(), version.c_str());
    return 0;
}

int PrintUsageError(const std::string& program, const std::string& error) {
    std::fprintf(stderr, "%s: %s (try --help)\n", program.c_str(), error.c_str());
    return 2;
}
