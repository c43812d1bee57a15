#pragma once
// The command line of the helper programs, read the same way in each: CLI11 takes the arguments
// apart ("--name value", "--name=value", "--" ends the options) and this layer adds what the
// programs share, so that they answer alike.
//   -h, --help     the help: usage lines, what the program does, the options by group, a footer
//   --version      "<program> <version>"
//   a usage error  one line on standard error: "<program>: <what> (try --help)", status 2
// --help or --version anywhere before "--" wins over everything else on the line. An option given
// twice takes the last value, as with getopt; a repeatable one keeps them all (Texts()).
//
//   arguments              error line
//   --name                 --name needs a value          (also "--name=")
//   --flag=x               --flag takes no value
//   --bogus, -x            unknown option --bogus
//   word                   unexpected argument "word"    (a program without operands)
//   --a --b                --a cannot go with --b        (Excludes)
//   --a alone              --a requires --b              (Needs)
// A program's own checks of the values throw OptionError with their own line, which reaches the
// caller unchanged. The words are the programs' own: CLI11 takes the arguments apart and these
// rules are checked on what it found, in the order the arguments came, never by reading its
// messages. An option is named by its first long name.
//
// Usage: build, declare options through Flag/Value/Operands (and Excludes), Parse(), then read
// Given()/Text(); main answers with the three functions at the end.
//
// CLI11 is a header-only library of inline functions: only CommandLine.cpp includes it, so that
// the programs' sources and their tests do not each compile it again.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct OptionError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

class CommandLine {
public:
    enum class Outcome { Run, Help, Version, Error };
    // A declared option; the CommandLine that declared it owns it.
    class Option;
    struct Parsed {
        Outcome outcome = Outcome::Run;
        std::string error; // with Outcome::Error
    };

    // `usage`: the usage lines without a trailing newline ("Usage: prog --list\n       prog ...").
    CommandLine(std::string usage, std::string description, std::string footer = {});
    ~CommandLine();
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    // An option without a value; "--name=x" is refused.
    Option* Flag(const std::string& name, const std::string& help);
    // An option with one value, shown as `valueName` in the help; Texts() holds every value
    // given, in order, and Text() the last.
    Option* Value(const std::string& name, const std::string& valueName, const std::string& help);
    // The operands (arguments that are not options), shown as `valueName` in the help.
    void Operands(const std::string& valueName, const std::string& help);
    // `a` and `b` cannot be given together ("--a cannot go with --b").
    static void Excludes(Option* a, Option* b);
    // Where `option` is listed in the help: under the heading `group`.
    static void Group(Option* option, const std::string& group);

    // Reads the arguments (after the program name). `check` runs after a clean parse to check
    // the values; a OptionError it throws becomes the error line.
    template <class Check> Parsed Parse(const std::vector<std::string>& args, Check&& check) {
        Parsed parsed = ParseOnly(args);
        if (parsed.outcome != Outcome::Run)
            return parsed;
        try {
            check();
        } catch (const OptionError& e) {
            return {Outcome::Error, e.what()};
        }
        return parsed;
    }
    Parsed ParseOnly(const std::vector<std::string>& args);

    static bool Given(const Option* option);
    static std::string Name(const Option* option); // "--name"

    static std::optional<std::string> Text(const Option* option);
    static std::vector<std::string> Texts(const Option* option);
    const std::vector<std::string>& OperandTexts() const { return m_operands; }

    std::string Help();

private:
    class Parser;
    Option* Add(std::unique_ptr<Option> option);
    void AddStandardOptions();
    std::optional<std::string> FlagWithValue() const;
    std::optional<std::string> ExcludedPair() const;

    std::unique_ptr<Parser> m_parser;
    std::vector<std::unique_ptr<Option>> m_options;
    std::string m_usage;
    std::vector<std::string> m_operands;
    bool m_standardAdded = false;
};

// What main prints for the outcomes that end the program; each returns the exit status.
int PrintHelp(const std::string& help);                                    // standard output, 0
int PrintVersion(const std::string& program, const std::string& version);  // standard output, 0
int PrintUsageError(const std::string& program, const std::string& error); // standard error, 2
