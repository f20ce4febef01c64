// SPDX-License-Identifier: GPL-3.0-or-later
// Lamps and the seven-segment display, checked on rendered pixels.

#include "panel/Widgets.h"
#include "widgets_support.h"

#include <cstring>

using namespace widgets_test;

namespace
{

TEST (WidgetsLed, LitLampGlowsInItsColourAndDarkLampIgnoresIt)
{
    for (auto colour : { cxr::ledGreen, cxr::ledRed })
    {
        cxr::Led led;
        led.setSize (16, 16);
        led.colour = colour;

        led.on = true;
        auto lit = snapshot (led);
        EXPECT_TRUE (colourNear (lit.getPixelAt (8, 8), colour.brighter (0.25f)));
        // The corner pixel (1, 1) is outside the body and its outline but inside the
        // glow, which reaches 3 px past the body.
        EXPECT_NEAR (lit.getPixelAt (1, 1).getAlpha(), 64, 4);
        EXPECT_TRUE (colourNear (lit.getPixelAt (1, 1).withAlpha (1.0f), colour, 6));

        led.on = false;
        auto dark = snapshot (led);
        EXPECT_TRUE (colourNear (dark.getPixelAt (8, 8), cxr::displayBlack.brighter (0.15f)));
        EXPECT_EQ (dark.getPixelAt (1, 1).getAlpha(), 0);
    }
}

TEST (WidgetsLed, NonSquareLampIsACentredCircleOfTheShorterSide)
{
    cxr::Led led;
    led.setSize (40, 16);
    led.on = true;
    led.colour = cxr::ledRed;
    auto img = snapshot (led);

    // Diameter 14 centred at (20, 8): inside at x 14..26, nothing of the body at x 8 or 32.
    EXPECT_TRUE (colourNear (img.getPixelAt (20, 8), cxr::ledRed.brighter (0.25f)));
    EXPECT_TRUE (colourNear (img.getPixelAt (15, 8), cxr::ledRed.brighter (0.25f)));
    EXPECT_EQ (img.getPixelAt (8, 8).getAlpha(), 0);
    EXPECT_EQ (img.getPixelAt (32, 8).getAlpha(), 0);
}

// Where segment s of digit k sits on a 168 x 118 display: the centre of its outline.
juce::Point<int> segmentCentre (int k, int s)
{
    return cxr::SevenSeg::segmentPaths (168.0f, 118.0f, k)[(size_t) s].getBounds().getCentre().roundToInt();
}

bool segmentLit (const juce::Image& img, int k, int s)
{
    const auto p = img.getPixelAt (segmentCentre (k, s).x, segmentCentre (k, s).y);
    return p.getRed() > 200 && p.getGreen() > 80;
}

TEST (WidgetsSevenSeg, OutlinesFollowTheWorkedGeometry)
{
    // Left digit at 168 x 118, before the slant: segment a is (22.957, 16.520, 41.886,
    // 8.294) and b (61.526, 21.497, 8.294, 32.527). The slant moves a point at height y
    // right by 3.398 - 0.08 y.
    const auto slant = [] (float x, float y) { return juce::Point<float> (x + 3.398f - 0.08f * y, y); };
    const auto paths = cxr::SevenSeg::segmentPaths (168.0f, 118.0f, 0);
    const auto unslant = juce::AffineTransform::shear (-0.08f, 0.0f).translated (0.04f * 84.96f, 0.0f).inverted();

    struct Expected { int segment; juce::Rectangle<float> box; };
    for (const auto& e : { Expected { 0, { 22.957f, 16.520f, 41.886f, 8.294f } },
                           Expected { 1, { 61.526f, 21.497f, 8.294f, 32.527f } } })
    {
        const auto& path = paths[(size_t) e.segment];
        auto uprightPath = path;
        uprightPath.applyTransform (unslant);
        const auto upright = uprightPath.getBounds();
        EXPECT_NEAR (upright.getX(), e.box.getX(), 0.01f) << e.segment;
        EXPECT_NEAR (upright.getY(), e.box.getY(), 0.01f) << e.segment;
        EXPECT_NEAR (upright.getWidth(), e.box.getWidth(), 0.01f) << e.segment;
        EXPECT_NEAR (upright.getHeight(), e.box.getHeight(), 0.01f) << e.segment;

        const auto centre = slant (e.box.getCentreX(), e.box.getCentreY());
        EXPECT_NEAR (path.getBounds().getCentreX(), centre.x, 0.01f) << e.segment;
        EXPECT_NEAR (path.getBounds().getCentreY(), centre.y, 0.01f) << e.segment;
    }

    // The right digit is the left one moved by one cell (72.24 px).
    const auto aRight = cxr::SevenSeg::segmentPaths (168.0f, 118.0f, 1)[0].getBounds();
    EXPECT_NEAR (aRight.getX() - paths[0].getBounds().getX(), 72.24f, 0.01f);
}

TEST (WidgetsSevenSeg, EachSegmentLightsAtItsOwnPlaceFromItsBit)
{
    cxr::SevenSeg display;
    display.setSize (168, 118);
    const char* names = "abcdefg";

    for (int k = 0; k < 2; ++k)
    {
        for (int s = 0; s < 7; ++s)
        {
            // Active low: clear only segment s's bit in digit k; the other digit stays blank.
            display.segments[0] = display.segments[1] = 0xFF;
            display.segments[k] = (uint8_t) ~(1u << cxr::SevenSeg::segmentBits[s]);
            const auto img = snapshot (display);

            for (int digit = 0; digit < 2; ++digit)
                for (int other = 0; other < 7; ++other)
                    EXPECT_EQ (segmentLit (img, digit, other), digit == k && other == s)
                        << "lit segment " << names[s] << " of digit " << k << ", looking at " << names[other]
                        << " of digit " << digit;
        }
    }
}

TEST (WidgetsSevenSeg, DigitPatternsAndTheUnusedBit)
{
    cxr::SevenSeg display;
    display.setSize (168, 118);

    struct Case { uint8_t byte; const char* lit; };
    const Case cases[] = {
        { 0xFF, "" },         // blank
        { 0xDB, "bc" },       // one
        { 0x88, "abcdef" },   // zero
        { 0x00, "abcdefg" },  // eight
    };

    for (const auto& c : cases)
    {
        display.segments[0] = c.byte;
        display.segments[1] = 0xFF;
        const auto img = snapshot (display);
        for (int s = 0; s < 7; ++s)
            EXPECT_EQ (segmentLit (img, 0, s), std::strchr (c.lit, "abcdefg"[s]) != nullptr)
                << "byte 0x" << std::hex << (int) c.byte << ", segment " << "abcdefg"[s];
    }

    // Bit 7 (no decimal point on this display) never changes the picture.
    display.segments[0] = 0x00;
    display.segments[1] = 0x7F;
    const auto without = snapshot (display);
    display.segments[0] = 0x80;
    display.segments[1] = 0xFF;
    const auto with = snapshot (display);
    for (int y = 0; y < 118; ++y)
        for (int x = 0; x < 168; ++x)
            ASSERT_EQ (without.getPixelAt (x, y), with.getPixelAt (x, y)) << x << ", " << y;
}

TEST (WidgetsSevenSeg, OpaqueOnItsBackground)
{
    cxr::SevenSeg display;
    display.setSize (168, 118);
    EXPECT_TRUE (display.isOpaque());
    const auto img = snapshot (display);
    // Inside the margin, away from the 2 px outline: plain display background.
    EXPECT_TRUE (colourNear (img.getPixelAt (6, 6), cxr::displayBlack));
    EXPECT_EQ (img.getPixelAt (0, 0).getAlpha(), 255);
}

} // namespace
