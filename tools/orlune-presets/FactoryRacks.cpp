/*
 * Turns a text table of presets into racks and applies one to a live plug-in processor. Reading
 * checks only the shape of each line and keeps every value as text, because ids, choices and
 * ranges are known only to the processor's parameter registry. applyRack therefore does the second
 * half of the checking, so a table that reads without error can still throw there.
 */
#include "orlune-presets/FactoryRacks.h"

#include <cmath>
#include <stdexcept>

namespace orlune
{

// A run of other characters becomes one '-', written only when the next letter or digit arrives,
// so none leads or trails: "Wide & Deep!" gives "wide-deep".
juce::String FactoryRack::slug() const
{
    juce::String out;
    bool gap = false;
    for (auto c : name.toLowerCase())
    {
        if (juce::CharacterFunctions::isLetterOrDigit (c))
        {
            if (gap && out.isNotEmpty())
                out << '-';
            out << juce::String::charToString (c);
            gap = false;
        }
        else
            gap = true;
    }
    return out;
}

std::vector<FactoryRack> readFactoryRacks (const juce::File& table)
{
    if (!table.existsAsFile())
        throw std::runtime_error ("cannot read " + table.getFullPathName().toStdString());
    std::vector<FactoryRack> racks;
    juce::StringArray lines;
    lines.addLines (table.loadFileAsString());
    for (int i = 0; i < lines.size(); ++i)
    {
        const auto line = lines[i].trim();
        if (line.isEmpty() || line.startsWithChar ('#'))
            continue;
        const auto where = table.getFileName() + ":" + juce::String (i + 1) + ": ";
        auto fields = juce::StringArray::fromTokens (line, "|", "");
        fields.trim();
        // The third field may be empty but its bar must be there: "Name | purpose |" still splits
        // into three.
        if (fields.size() != 3 || fields[0].isEmpty() || fields[1].isEmpty())
            throw std::runtime_error ((where + "expected \"Name | purpose | settings\"").toStdString());
        FactoryRack rack { fields[0], fields[1], {} };
        auto settings = juce::StringArray::fromTokens (fields[2], ";", "");
        settings.trim();
        settings.removeEmptyStrings();
        for (const auto& s : settings)
        {
            const auto id = s.upToFirstOccurrenceOf ("=", false, false).trim();
            const auto value = s.fromFirstOccurrenceOf ("=", false, false).trim();
            if (!s.containsChar ('=') || id.isEmpty() || value.isEmpty())
                throw std::runtime_error ((where + "expected id=value, got \"" + s + "\"").toStdString());
            rack.settings.emplace_back (id, value);
        }
        // Slugs are compared, not names, since "Big Hall" and "big-hall" would share one file name
        // and URI.
        for (const auto& other : racks)
            if (other.slug() == rack.slug())
                throw std::runtime_error ((where + "a second rack named " + rack.name).toStdString());
        racks.push_back (std::move (rack));
    }
    return racks;
}

void applyRack (PulsanvexFxProcessor& proc, const FactoryRack& rack)
{
    // Must throw: the code after each check relies on not being reached, such as the use of def
    // after the null test.
    const auto fail = [&] (const juce::String& why)
    { throw std::runtime_error ((rack.name + ": " + why).toStdString()); };
    const auto set = [&] (const juce::String& id, double value)
    {
        if (auto* p = proc.apvts.getParameter (id))
            p->setValueNotifyingHost (p->convertTo0to1 ((float) value));
    };
    for (const auto& d : proc.registry->defs)
        if (d.type == pv::ParamDef::toggle && d.id.startsWith ("fxM_"))
            set (d.id, 0.0);

    // Values take effect one by one, so a throw leaves the earlier ones set.
    for (const auto& [id, text] : rack.settings)
    {
        const auto* def = proc.registry->find (id);
        if (def == nullptr || proc.apvts.getParameter (id) == nullptr)
            fail ("unknown parameter id '" + id + "'");
        double value = 0.0;
        // Entry text is tried before the number, so a choice entry spelled "2" wins over index 2.
        if (const int choice = def->choices.indexOf (text, true); def->type == pv::ParamDef::choice && choice >= 0)
            value = choice;
        else if (def->type == pv::ParamDef::toggle && (text.equalsIgnoreCase ("on") || text.equalsIgnoreCase ("off")))
            value = text.equalsIgnoreCase ("on") ? 1.0 : 0.0;
        else if (text.containsOnly ("0123456789.-+eE") && text.containsAnyOf ("0123456789"))
            value = text.getDoubleValue();
        else
            fail ("'" + text + "' is no value of " + id);
        // Checked here because the conversion in set would pull the value into range silently.
        if (value < def->range.start || value > def->range.end)
            fail ("value " + text + " out of range for " + id);
        // For choices and toggles 1.5 fails, as its floor is 1.
        if (def->type != pv::ParamDef::continuous && !juce::exactlyEqual (value, std::floor (value)))
            fail (id + " takes a whole number, got " + text);
        set (id, value);
    }
}

} // namespace orlune
