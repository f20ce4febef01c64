// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The panel typeface: VT323, carried in the program's read-only data, made once
// per process on first use. Every text the panel draws itself is set in it.

#include <juce_graphics/juce_graphics.h>

namespace cxr
{

// The one process-wide typeface. Callers copy the pointer or build a font on it.
juce::Typeface::Ptr& getPanelTypeface();

// The panel font at a point height (not a pixel height).
juce::Font panelFont (float pointHeight);

// The panel font at pointHeight, or smaller when the text would be wider than
// maxWidth at that height: a fixed text is shrunk to fit its box, never cut.
juce::Font panelFontToFit (const juce::String& text, float pointHeight, float maxWidth);

// One line of panel text in area, shrunk when needed (see panelFontToFit).
void drawPanelText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                    juce::Justification justification, float pointHeight);

} // namespace cxr
