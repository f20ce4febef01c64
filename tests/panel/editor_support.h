// SPDX-License-Identifier: GPL-3.0-or-later
// Shared by the editor tests: a processor with its editor, and mouse presses.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include <unistd.h>

#include "panel/CalyxorEditor.h"
#include "panel/EditorContent.h"
#include "plugin/CalyxorProcessor.h"

namespace editortest
{
// A new folder name in the temporary folder for one fixture. The process id
// is part of it: ctest runs tests of one fixture in parallel processes, and
// two of them could otherwise pick the same free name, and one delete the
// folder while the other is making it.
inline juce::File freshTempFolder(const juce::String& prefix)
{
    return juce::File::getSpecialLocation(juce::File::tempDirectory)
        .getNonexistentChildFile(prefix + "-" + juce::String(::getpid()), "", false);
}

// A processor (no image: the test run has a home of its own) and its editor,
// made the way the standalone window makes it.
struct EditorFixture : ::testing::Test
{
    CalyxorProcessor processor;
    std::unique_ptr<CalyxorEditor> editor{dynamic_cast<CalyxorEditor*>(processor.createEditor())};

    CalyxorEditor::Content& panel() { return *editor->content; }

    cxr::KeyButton& key(const juce::String& legend)
    {
        for (auto* k : panel().keyButtons)
            if (k->legend == legend)
                return *k;
        ADD_FAILURE() << "no key " << legend;
        return *panel().keyButtons.getFirst();
    }
};

inline juce::MouseEvent mouseEventOn(juce::Component& c, juce::ModifierKeys mods)
{
    const auto at = c.getLocalBounds().getCentre().toFloat();
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, mods,
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, at, now, 1,
                            false);
}

// Through the key's own mouse handlers, as a click on the panel would.
inline void press(cxr::KeyButton& k)
{
    k.mouseDown(mouseEventOn(k, juce::ModifierKeys::leftButtonModifier));
}

inline void release(cxr::KeyButton& k)
{
    k.mouseUp(mouseEventOn(k, juce::ModifierKeys()));
}
} // namespace editortest
