// SPDX-License-Identifier: GPL-3.0-or-later
// The embedded font, the panel typeface made from it, texts that must fit their
// boxes, and the look-and-feel that hands the typeface on.

#include "BinaryData.h"
#include "panel/LookAndFeel.h"
#include "panel/Palette.h"
#include "panel/PanelTypeface.h"
#include "panel/Widgets.h"
#include "widgets_support.h"

#include <cstdlib>
#include <cstring>

using namespace widgets_test;

namespace
{

constexpr int fontFileSize = 149688;

TEST (WidgetsFontResource, EmbeddedFileUnderItsResourceName)
{
    int size = -1;
    const auto* data = BinaryData::getNamedResource ("VT323Regular_ttf", size);
    ASSERT_EQ (data, BinaryData::VT323Regular_ttf);
    EXPECT_EQ (size, fontFileSize);
    EXPECT_EQ (BinaryData::VT323Regular_ttfSize, fontFileSize);
    // A TrueType file: sfnt version 1.0.
    EXPECT_EQ (std::memcmp (data, "\x00\x01\x00\x00", 4), 0);

    EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename ("VT323Regular_ttf"), "VT323-Regular.ttf");

    // Lookups go by the exact resource name only.
    for (const char* other : { static_cast<const char*> (nullptr), "", "VT323-Regular.ttf", "vt323regular_ttf" })
    {
        size = -1;
        EXPECT_EQ (BinaryData::getNamedResource (other, size), nullptr) << (other ? other : "(null)");
        EXPECT_EQ (size, 0);
        if (other != nullptr)
        {
            EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename (other), nullptr) << other;
        }
    }
}

TEST (WidgetsPanelTypeface, MadeOnceFromTheEmbeddedFont)
{
    const auto& first = cxr::getPanelTypeface();
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->getName(), "VT323");
    EXPECT_EQ (first->getStyle(), "Regular");
    EXPECT_EQ (cxr::getPanelTypeface().get(), first.get());
    EXPECT_EQ (&cxr::getPanelTypeface(), &first);

    // Its glyphs are the font's, not a fallback's: a digit has an outline.
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    first->getGlyphPositions ("7", glyphs, offsets);
    ASSERT_EQ (glyphs.size(), 1);
    juce::Path outline;
    EXPECT_TRUE (first->getOutlineForGlyph (glyphs[0], outline));
    EXPECT_FALSE (outline.isEmpty());
}

TEST (WidgetsPanelTypeface, FontSizesArePointHeights)
{
    for (auto points : { 15.0f, 24.0f, 39.0f })
    {
        const auto font = cxr::panelFont (points);
        EXPECT_EQ (font.getTypefacePtr().get(), cxr::getPanelTypeface().get());
        EXPECT_NEAR (font.getHeightInPoints(), points, 0.01f);
    }
}

TEST (WidgetsPanelTypeface, ReleasedOnceAtExit)
{
    // A fresh process (threadsafe style re-runs the test binary) in which the
    // typeface is made inside the statement, so that the check registered first
    // runs last at exit, after every release that the panel code and the other
    // statics make. The check's own reference keeps the typeface alive: after a
    // single release by the panel code that reference is the only one left.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            static juce::Typeface* typeface = nullptr;
            std::atexit ([] { std::_Exit (typeface != nullptr && typeface->getReferenceCount() == 1 ? 0 : 3); });

            typeface = cxr::getPanelTypeface().get();
            typeface->incReferenceCount();

            // Fonts and pointers that outlive main hold references of their own.
            static juce::Font lingering = cxr::panelFont (20.0f);
            static juce::Typeface::Ptr copy = cxr::getPanelTypeface();
            juce::ignoreUnused (lingering.getStringWidthFloat ("CALYXOR"), copy);
            std::exit (0);
        },
        ::testing::ExitedWithCode (0), "");
}

// Texts that the panel shows in fixed boxes: at the nominal size some are too
// wide for their box in this font, and they are set smaller rather than cut.
TEST (WidgetsPanelTypeface, FixedTextsShrinkToFitTheirBoxes)
{
    struct Case { const char* text; float points; float width; };
    const Case cases[] = {
        { "-30.0 dB", 24.0f, 68.0f },    // Output knob's value box
        { "+12.0 dB", 24.0f, 68.0f },
        { "100 %", 24.0f, 68.0f },       // Mix knob's value box
        { "-30.0 dB", 24.0f, 102.0f },   // Input knob's value box
        { "127", 24.0f, 39.5f },         // a patch cell
        { "99 Effects", 39.0f, 218.0f }, // the program box
        { "STORE", 22.0f, 104.0f },      // a function key
        { "MIDI CHANNEL 00: ANY CHANNEL, PROGRAM CHANGE 1-99 -> PROGRAMS 01-99, 100 -> 00", 17.0f, 696.0f },
    };

    for (const auto& c : cases)
    {
        const auto nominal = cxr::panelFont (c.points);
        const auto fitted = cxr::panelFontToFit (c.text, c.points, c.width);
        EXPECT_LE (fitted.getStringWidthFloat (c.text), c.width) << c.text;
        if (nominal.getStringWidthFloat (c.text) <= c.width)
            EXPECT_EQ (fitted.getHeightInPoints(), nominal.getHeightInPoints()) << c.text << ": fits, keeps its size";
        else
            EXPECT_GT (fitted.getStringWidthFloat (c.text), 0.95f * c.width) << c.text << ": shrunk only as needed";
    }

    // The Output knob's lowest value is the case that does not fit at 24 points.
    EXPECT_GT (cxr::panelFont (24.0f).getStringWidthFloat ("-30.0 dB"), 68.0f);
}

TEST (WidgetsPanelTypeface, KnobValueIsDrawnWholeAtItsLowest)
{
    ParameterHost host;
    cxr::Knob knob (host.apvts, cxr::outputParamId, "OUTPUT");
    knob.setSize (96, 152);
    host.setPlainValue (cxr::outputParamId, -30.0f);
    ASSERT_EQ (knob.param->getCurrentValueAsText(), "-30.0 dB");

    // Value box (14, 98, 68, 26). The whole text's ink stays inside it and ends
    // in the tall letters of "dB", not in the low dots of an ellipsis.
    const auto img = snapshot (knob);
    const auto isInk = [&img] (int x, int y)
    {
        const auto c = img.getPixelAt (x, y);
        return c.getRed() > 150 && c.getBlue() < 100;
    };
    juce::Rectangle<int> ink;
    for (int y = 98; y < 124; ++y)
        for (int x = 0; x < 96; ++x)
            if (isInk (x, y))
                ink = ink.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : ink.getUnion ({ x, y, 1, 1 });

    ASSERT_FALSE (ink.isEmpty());
    EXPECT_GE (ink.getX(), 14);
    EXPECT_LE (ink.getRight(), 82);

    int topAtRightEnd = 999;
    for (int y = ink.getY(); y < ink.getBottom(); ++y)
        for (int x = ink.getRight() - ink.getWidth() / 6; x < ink.getRight(); ++x)
            if (isInk (x, y))
                topAtRightEnd = std::min (topAtRightEnd, y);
    EXPECT_LE (topAtRightEnd, ink.getY() + ink.getHeight() / 4);
}

TEST (WidgetsLookAndFeel, PanelTypefaceForMenusAndEveryFontItIsAskedFor)
{
    cxr::LookAndFeel lf;
    EXPECT_EQ (lf.getTypefaceForFont (juce::Font ("Sans", 12.0f, juce::Font::bold)).get(),
               cxr::getPanelTypeface().get());

    const auto menuFont = lf.getPopupMenuFont();
    EXPECT_EQ (menuFont.getTypefacePtr().get(), cxr::getPanelTypeface().get());
    EXPECT_NEAR (menuFont.getHeightInPoints(), 20.0f, 0.01f);

    EXPECT_EQ (lf.findColour (juce::PopupMenu::backgroundColourId), cxr::displayBlack);
    EXPECT_EQ (lf.findColour (juce::PopupMenu::highlightedBackgroundColourId), cxr::frameAmber.withAlpha (0.35f));

    // Never made the default: fonts without a typeface of their own stay JUCE's.
    EXPECT_NE (&juce::LookAndFeel::getDefaultLookAndFeel(), static_cast<juce::LookAndFeel*> (&lf));
}

TEST (WidgetsLookAndFeel, DialPointerAndValueArcFollowThePosition)
{
    cxr::LookAndFeel lf;
    juce::Slider slider;
    const auto start = juce::MathConstants<float>::pi * 1.25f;
    const auto end = juce::MathConstants<float>::pi * 2.75f;

    const auto draw = [&] (float position)
    {
        juce::Image img (juce::Image::ARGB, 130, 130, true);
        juce::Graphics g (img);
        lf.drawRotarySlider (g, 0, 0, 130, 130, position, start, end, slider);
        return img;
    };

    // Area 130 x 130: centre (65, 65), track radius 54.18, cap radius 42.84; the
    // pointer runs from 17.1 to 40.7 above the centre when straight up.
    const auto isOrange = [] (juce::Colour c) { return c.getRed() > 180 && c.getBlue() < 90 && c.getGreen() > 90; };
    const auto top = draw (0.5f);
    EXPECT_TRUE (isOrange (top.getPixelAt (65, 65 - 30)));            // pointer straight up
    EXPECT_TRUE (isOrange (top.getPixelAt (65, 65 - 54)));            // value arc reaches the top
    EXPECT_FALSE (isOrange (top.getPixelAt (65 + 54, 65)));           // but not the right side

    const auto lowest = draw (0.0f);
    EXPECT_FALSE (isOrange (lowest.getPixelAt (65, 65 - 54)));        // no value arc at the lowest value
    const auto highest = draw (1.0f);
    EXPECT_TRUE (isOrange (highest.getPixelAt (65 + 54, 65)));        // the whole track at the highest

    // The slider's own colours and state change nothing.
    slider.setColour (juce::Slider::rotarySliderFillColourId, juce::Colours::green);
    slider.setEnabled (false);
    const auto again = draw (0.5f);
    for (int y = 0; y < 130; y += 3)
        for (int x = 0; x < 130; x += 3)
            ASSERT_EQ (again.getPixelAt (x, y), top.getPixelAt (x, y));
}

} // namespace
