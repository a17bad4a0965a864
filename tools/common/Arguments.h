#pragma once

#include <juce_core/juce_core.h>

#include <stdexcept>

namespace orlune
{

// A tool's command line, read one argument after another: an option is
// taken together with the values that follow it, the rest are taken as they
// come. Each tool keeps its own options, messages and exit codes; this only
// walks the arguments.
class Arguments
{
public:
    // The program's arguments, without its name, as UTF-8.
    Arguments (int argc, char** argv)
    {
        for (int i = 1; i < argc; ++i)
            args.add (juce::String::fromUTF8 (argv[i]));
    }
    explicit Arguments (juce::StringArray all) : args (std::move (all)) {}

    const juce::StringArray& all() const noexcept { return args; }
    int size() const noexcept { return args.size(); }
    bool isEmpty() const noexcept { return args.isEmpty(); }

    // Arguments are left to read.
    bool more() const noexcept { return cursor < args.size(); }
    // The argument to be read next (empty once none is left).
    const juce::String& peek() const noexcept { return args[cursor]; }
    // Reads the next argument; empty once none is left.
    juce::String next()
    {
        const auto a = cursor < args.size() ? args[cursor] : juce::String();
        ++cursor;
        return a;
    }

    // Reads `option` if it is the next argument and at least `values`
    // arguments follow it; the values are read with next() or value().
    bool take (const juce::String& option, int values = 0)
    {
        if (!more() || args[cursor] != option || cursor + values >= args.size())
            return false;
        lastOption = option;
        ++cursor;
        return true;
    }

    // The option taken last.
    const juce::String& option() const noexcept { return lastOption; }

    // The value after the option taken last; a missing one is an error
    // ("--tempo needs a value").
    juce::String value()
    {
        if (!more())
            throw std::runtime_error ((lastOption + " needs a value").toStdString());
        return next();
    }

    // "-x" or "--xyz", not "-" (which names standard input or output for many tools).
    static bool isOption (const juce::String& a) { return a.startsWith ("-") && a.length() > 1; }

private:
    juce::StringArray args;
    int cursor = 0;
    juce::String lastOption; // the option taken last
};

} // namespace orlune
