// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/LookAndFeel.h"

#include "panel/Palette.h"
#include "panel/PanelTypeface.h"

namespace cxr
{

LookAndFeel::LookAndFeel()
{
    // The popup menus that ValueBox opens take these colours because it hands them this
    // look-and-feel: a dark display background, light text, and a translucent amber highlight with
    // brightened orange text.
    setColour (juce::PopupMenu::backgroundColourId, displayBlack);
    setColour (juce::PopupMenu::textColourId, textLight);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, frameAmber.withAlpha (0.35f));
    setColour (juce::PopupMenu::highlightedTextColourId, accentOrange.brighter (0.3f));
}

LookAndFeel::~LookAndFeel() = default;

// JUCE asks this only for fonts whose typeface it resolves through a component's
// look-and-feel; fonts without a typeface of their own are resolved through the
// default look-and-feel, which this one never becomes.
juce::Typeface::Ptr LookAndFeel::getTypefaceForFont (const juce::Font&)
{
    return getPanelTypeface();
}

juce::Font LookAndFeel::getPopupMenuFont()
{
    return panelFont (20.0f);
}

void LookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                    float rotaryStartAngle, float rotaryEndAngle, juce::Slider&)
{
    // The dial is the largest circle that fits the bounds after a 2 px inset. The angle is linear
    // in sliderPos between the two rotary angles, so with the knobs' 1.25π to 2.75π range a
    // sliderPos of 0.5 gives 2π, pointing straight up.
    const auto area = juce::Rectangle<float> ((float) x, (float) y, (float) width, (float) height).reduced (2.0f);
    const auto r = juce::jmin (area.getWidth(), area.getHeight()) / 2.0f;
    const auto cx = area.getX() + area.getWidth() / 2.0f;
    const auto cy = area.getY() + area.getHeight() / 2.0f;
    const auto angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);

    g.setColour (displayBlack);
    g.fillEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r);

    // A degenerate dial (4 px or less) would get a rim of negative size.
    const auto rim = juce::jmax (0.0f, 2.0f * r - 2.0f);
    g.setColour (brass.withAlpha (0.55f));
    g.drawEllipse (cx - rim / 2.0f, cy - rim / 2.0f, rim, rim, 1.2f);

    // Both arcs share one radius and one stroke: the grey track spans the full travel, and the
    // amber value arc is drawn over it from the start angle to the current one.
    const auto arcRadius = 0.86f * r;
    const juce::PathStrokeType arcStroke (3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (textGrey.withAlpha (0.35f));
    g.strokePath (track, arcStroke);

    juce::Path valueArc;
    valueArc.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, rotaryStartAngle, angle, true);
    g.setColour (frameAmber);
    g.strokePath (valueArc, arcStroke);

    // The cap fills 68% of the radius, inside the arcs' ring, with a radial teal gradient lit from
    // the upper left.
    const auto e = 0.68f * r;
    g.setGradientFill (juce::ColourGradient (panelTeal.brighter (0.35f), cx - 0.4f * e, cy - 0.6f * e,
                                             panelTeal.darker (0.6f), cx + 0.5f * e, cy + 0.8f * e, true));
    g.fillEllipse (cx - e, cy - e, 2.0f * e, 2.0f * e);
    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.drawEllipse (cx - e, cy - e, 2.0f * e, 2.0f * e, 1.5f);

    juce::Path pointer;
    // The pointer is built pointing up from the centre, from 0.95 to 0.4 of the cap radius. It is
    // then rotated by the value angle (zero at twelve o'clock, clockwise) and moved to the dial
    // centre.
    pointer.addRoundedRectangle (-2.0f, -0.95f * e, 4.0f, 0.55f * e, 2.0f);
    g.setColour (accentOrange);
    g.fillPath (pointer, juce::AffineTransform::rotation (angle).translated (cx, cy));
}

} // namespace cxr
