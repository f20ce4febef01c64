// SPDX-License-Identifier: GPL-3.0-or-later
// Which areas a component was asked to repaint, seen without a window.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace editortest
{
// JUCE hands every repaint of a component that has a cached image to that
// image first (invalidateAll for repaint(), invalidate for an area, and the
// areas its children repaint, in its own coordinates), so a cached image that
// only records them shows who was asked to repaint what. It draws nothing:
// take it off (detach) before a snapshot.
class RepaintLog : public juce::CachedComponentImage
{
public:
    // The component owns the log; it lives until detach or the component goes.
    // Setting a cached image repaints the component: that request is not kept.
    static RepaintLog& attach(juce::Component& c)
    {
        auto* log = new RepaintLog(c);
        c.setCachedComponentImage(log);
        log->areas.clear();
        return *log;
    }

    static void detach(juce::Component& c) { c.setCachedComponentImage(nullptr); }

    // Whether one recorded request alone covers the area.
    bool covers(juce::Rectangle<int> area) const
    {
        for (const auto& a : areas)
            if (a.contains(area))
                return true;
        return false;
    }

    std::vector<juce::Rectangle<int>> areas; // in the component's coordinates, in order

    void paint(juce::Graphics&) override {}
    bool invalidateAll() override
    {
        areas.push_back(component.getLocalBounds());
        return true;
    }
    bool invalidate(const juce::Rectangle<int>& area) override
    {
        areas.push_back(area);
        return true;
    }
    void releaseResources() override {}

private:
    explicit RepaintLog(juce::Component& c) : component(c) {}
    juce::Component& component;
};
} // namespace editortest
