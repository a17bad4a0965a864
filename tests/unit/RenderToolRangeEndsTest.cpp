// orlune-render's --set at the ends of each range: the limits --list-params
// prints are values --set takes, and what lies beyond them is refused.
#include "support/RenderTool.h"

#include <gtest/gtest.h>

#include <regex>

using namespace orlune::test;

namespace
{
// Takes the numeric ranges out of the table that --list-params prints and feeds their ends back to
// --set. One test puts every listed parameter on the same end in a single run, saves the chain and
// compares the saved XML values with the printed limits; the other steps just past each end, one
// run per value, and expects a refusal. The limits stay as printed text until arithmetic needs
// them, so --set gets the very characters a user would copy from the table.
struct PrintedRange
{
    juce::String id, start, end;
    bool choice = false;
};

// Every parameter with a numeric range, as --list-params prints it.
std::vector<PrintedRange> printedRanges (const juce::String& table)
{
    // The spacing tells the two kinds apart: "0.00 .. 1.00" needs decimals and a space on each
    // side of the dots, "0..4 (choice)" whole numbers and no spaces. A line that fits neither is
    // skipped without a failure.
    const std::regex continuous (R"(^\s*\d+\s+(\S+)\s.*\s(-?\d+\.\d+) \.\. (-?\d+\.\d+)\s.*$)");
    const std::regex choice (R"(^\s*\d+\s+(\S+)\s.*\s(\d+)\.\.(\d+) \(choice\).*$)");
    std::vector<PrintedRange> out;
    for (const auto& line : juce::StringArray::fromLines (table))
    {
        const auto text = line.toStdString();
        std::smatch m;
        if (std::regex_match (text, m, continuous))
            out.push_back ({ m[1].str(), m[2].str(), m[3].str(), false });
        else if (std::regex_match (text, m, choice))
            out.push_back ({ m[1].str(), m[2].str(), m[3].str(), true });
    }
    return out;
}

// A file that does not parse gives an empty map, which the count check in the test reports before
// at() could throw.
std::map<juce::String, double> savedValues (const juce::File& chain)
{
    std::map<juce::String, double> out;
    if (const auto xml = juce::XmlDocument::parse (chain))
        for (const auto* p : xml->getChildWithTagNameIterator ("PARAM"))
            out[p->getStringAttribute ("id")] = p->getDoubleAttribute ("value");
    return out;
}
} // namespace

TEST (RenderToolRangeEnds, EveryPrintedLimitIsAcceptedAndLandsOnTheLimit)
{
    RenderFolder f;
    const auto list = f.render ("--list-params");
    ASSERT_EQ (list.exitCode, 0);
    const auto ranges = printedRanges (list.output);
    // Without this floor, a change in the table's layout would leave the list empty and the loops
    // below would pass without testing anything.
    ASSERT_GE (ranges.size(), 50u); // 40 continuous, 11 choices

    for (const bool upper : { false, true })
    {
        juce::String args;
        for (const auto& r : ranges)
            args << "--set " << r.id << "=" << (upper ? r.end : r.start) << " ";
        const auto run = f.render (args + "--save-chain ends");
        ASSERT_EQ (run.exitCode, 0) << run.output;

        const auto saved = savedValues (f.file ("ends.pvchain"));
        for (const auto& r : ranges)
        {
            const double want = (upper ? r.end : r.start).getDoubleValue();
            const double span = r.end.getDoubleValue() - r.start.getDoubleValue();
            ASSERT_EQ (saved.count (r.id), 1u) << r.id;
            // The tolerance follows the width of the range: 1e-6 for 0 to 1, but 0.001 for 0 to
            // 1000.
            EXPECT_NEAR (saved.at (r.id), want, 1.0e-6 * span) << r.id << (upper ? " top" : " bottom");
        }
    }
}

TEST (RenderToolRangeEnds, AValueJustBeyondEitherLimitIsRefused)
{
    RenderFolder f;
    const auto ranges = printedRanges (f.render ("--list-params").output);
    ASSERT_GE (ranges.size(), 50u);
    for (const auto& r : ranges)
    {
        const double start = r.start.getDoubleValue(), end = r.end.getDoubleValue();
        // A thousandth of the range for continuous ones; the next whole number for choices.
        const double beyond = r.choice ? 1.0 : 1.0e-3 * (end - start);
        for (const double v : { start - beyond, end + beyond })
        {
            // Six decimals keep the small step in the text: a continuous 0 to 1 gives -0.001000
            // and 1.001000, a choice of 0 to 4 gives -1.000000 and 5.000000.
            const auto run = f.render ("--set " + r.id + "=" + juce::String (v, 6) + " --save-chain x");
            EXPECT_NE (run.exitCode, 0) << r.id << "=" << v;
            EXPECT_TRUE (run.output.contains ("out of range for " + r.id)) << run.output;
        }
    }
}
