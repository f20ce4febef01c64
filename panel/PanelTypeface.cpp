// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/PanelTypeface.h"

#include "BinaryData.h"

#include <cmath>

namespace cxr
{

juce::Typeface::Ptr& getPanelTypeface()
{
    // The static's own destructor is the one release at exit: no separate
    // exit handler, so the reference can never be dropped twice. If making the
    // typeface throws, the static stays uninitialised and the next call retries.
    static juce::Typeface::Ptr typeface = juce::Typeface::createSystemTypefaceFor (
        BinaryData::VT323Regular_ttf, (size_t) BinaryData::VT323Regular_ttfSize);
    return typeface;
}

juce::Font panelFont (float pointHeight)
{
    return juce::Font (getPanelTypeface()).withPointHeight (pointHeight);
}

juce::Font panelFontToFit (const juce::String& text, float pointHeight, float maxWidth)
{
    auto font = panelFont (pointHeight);
    const auto width = font.getStringWidthFloat (text);

    if (width <= maxWidth || width <= 0.0f || maxWidth <= 0.0f)
        return font;

    // Text width grows in proportion to the height; the small margin absorbs
    // rounding in the glyph advances so the shrunk text really fits.
    auto scaled = pointHeight * maxWidth / width * 0.995f;

    for (int tries = 0; tries < 8; ++tries)
    {
        font = panelFont (scaled);
        if (font.getStringWidthFloat (text) <= maxWidth)
            break;
        scaled *= 0.97f;
    }

    return font;
}

void drawPanelText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                    juce::Justification justification, float pointHeight)
{
    // A key or box too small to have a face has nothing to set its text in.
    if (pointHeight <= 0.0f || area.isEmpty())
        return;

    g.setFont (panelFontToFit (text, pointHeight, area.getWidth()));
    g.drawText (text, area, justification, false);
}

} // namespace cxr
