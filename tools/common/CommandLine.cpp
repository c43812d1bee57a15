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
        for (std::size_t at = names.find(','); at != std::string::npos;
             at = names.find(',', at + 2))
            names.replace(at, 1, ", ");
        return names;
    }
    std::string make_option_opts(const CLI::Option* option) const override {
        return option->get_type_size() == 0 ? std::string() : " " + option->get_type_name();
    }

private:
    std::string m_usage;
};

// The part of a CLI11 message before `end`, as "--name".
std::string OptionNamed(const std::string& message, const std::string& end) {
    std::string name = message.substr(0, message.find(end));
    return name.starts_with("-") ? name : "--" + name;
}

// CLI11's words for a parse error, in the words the programs use for it.
std::string Reword(const CLI::ParseError& e) {
    const std::string message = e.what();
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
        if (message.find(" was given a disallowed flag override") != std::string::npos)
            return OptionNamed(message, " was given") + " takes no value";
        if (message.find(" required ") != std::string::npos)
            return OptionNamed(message, ":") + " needs a value";
    }
    if (dynamic_cast<const CLI::ExcludesError*>(&e)) {
        const std::size_t at = message.find(" excludes ");
        if (at != std::string::npos)
            return message.substr(0, at) + " cannot go with " + message.substr(at + 10);
    }
    return message;
}

} // namespace

CommandLine::CommandLine(std::string usage, std::string description, std::string footer)
    : m_app(std::make_unique<CLI::App>(std::move(description))), m_usage(std::move(usage)) {
    m_app->set_help_flag();
    m_app->allow_extras(true);
    m_app->footer(std::move(footer));
    m_app->formatter(std::make_shared<HelpLayout>(m_usage));
}

CommandLine::~CommandLine() = default;

CLI::Option* CommandLine::Flag(const std::string& name, const std::string& help) {
    return m_app->add_flag(name)->description(help)->disable_flag_override();
}

CLI::Option* CommandLine::Value(const std::string& name, const std::string& valueName,
                                const std::string& help) {
    CLI::Option* option = m_app->add_option(name)->type_name(valueName)->description(help);
    option->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    return option;
}

void CommandLine::Operands(const std::string& valueName, const std::string& help) {
    m_app->add_option(valueName, m_operands, help)->expected(0, -1);
}

// Last in the help, in the group of the options before them.
void CommandLine::AddStandardOptions() {
    if (m_standardAdded)
        return;
    m_standardAdded = true;
    const auto options =
        m_app->get_options([](const CLI::Option* o) { return o->nonpositional(); });
    const std::string group = options.empty() ? "Options" : options.back()->get_group();
    Flag("-h,--help", "show this help and exit")->group(group);
    Flag("--version", "show the version and exit")->group(group);
}

void CommandLine::Excludes(CLI::Option* a, CLI::Option* b) {
    a->excludes(b);
}

void CommandLine::Group(CLI::Option* option, const std::string& group) {
    option->group(group);
}

std::string CommandLine::Name(const CLI::Option* option) {
    return option->get_name();
}

bool CommandLine::Given(const CLI::Option* option) {
    return option->count() > 0;
}

std::vector<std::string> CommandLine::Texts(const CLI::Option* option) {
    return option->results();
}

std::optional<std::string> CommandLine::Text(const CLI::Option* option) {
    if (option->count() == 0 || option->results().empty())
        return std::nullopt;
    return option->results().back();
}

CommandLine::Parsed CommandLine::ParseOnly(const std::vector<std::string>& args) {
    AddStandardOptions();
    // Help and version need nothing else, as with most programs; after "--" they are operands.
    for (const std::string& arg : args) {
        if (arg == "--")
            break;
        if (arg == "-h" || arg == "--help")
            return {Outcome::Help, {}};
        if (arg == "--version")
            return {Outcome::Version, {}};
    }
    std::vector<std::string> reversed(args.rbegin(), args.rend()); // CLI11 takes them last first
    try {
        m_app->parse(reversed);
    } catch (const CLI::ParseError& e) {
        return {Outcome::Error, Reword(e)};
    }
    bool operandsOnly = false;
    for (const std::string& arg : m_app->remaining()) {
        if (arg == "--" && !operandsOnly) {
            operandsOnly = true;
            continue;
        }
        if (!operandsOnly && arg.size() > 1 && arg.starts_with("-"))
            return {Outcome::Error, "unknown option " + arg.substr(0, arg.find('='))};
        return {Outcome::Error, "unexpected argument \"" + arg + "\""};
    }
    return {Outcome::Run, {}};
}

std::string CommandLine::Help() {
    AddStandardOptions();
    return m_app->help();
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
