// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/Widgets.h"

#include "panel/PanelTypeface.h"

#include <cmath>

namespace cxr
{

namespace
{

// A lamp whose body is the circle in square c: a glow 3 px around it when lit,
// the same dark body whatever its colour when not.
void drawLamp (juce::Graphics& g, juce::Rectangle<float> c, juce::Colour colour, bool on)
{
    // A lit lamp gets a translucent halo 3 px wider than its body, then a brightened body. An
    // unlit one ignores the colour, so every dark lamp looks alike; the black outline is drawn in
    // both cases.
    if (on)
    {
        g.setColour (colour.withAlpha (0.25f));
        g.fillEllipse (c.expanded (3.0f));
        g.setColour (colour.brighter (0.25f));
        g.fillEllipse (c);
    }
    else
    {
        g.setColour (displayBlack.brighter (0.15f));
        g.fillEllipse (c);
    }

    g.setColour (juce::Colours::black.withAlpha (0.6f));
    g.drawEllipse (c, 1.0f);
}

} // namespace

//==============================================================================
void Led::paint (juce::Graphics& g)
{
    // The lamp is the largest square centred in the bounds after a 1 px inset; the jmax calls keep
    // bounds of 2 px or less from giving a negative size.
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const juce::Rectangle<float> r (1.0f, 1.0f, juce::jmax (0.0f, w - 2.0f), juce::jmax (0.0f, h - 2.0f));
    const auto d = juce::jmin (r.getWidth(), r.getHeight());
    drawLamp (g, juce::Rectangle<float> (d, d).withCentre (r.getCentre()), colour, on);
}

//==============================================================================
SevenSeg::SevenSeg()
{
    // paint fills the whole bounds with displayBlack, so JUCE need not paint what lies behind the
    // display.
    setOpaque (true);
}

std::array<juce::Path, 7> SevenSeg::segmentPaths (float width, float height, int k)
{
    // Margins of 7% of the width and 14% of the height frame an inner area, which is split into
    // two digit cells. For a 100 x 60 display: mx 7, inner width 86, cell 43, digit width d about
    // 30.9 and stroke t about 4.9.
    const auto mx = 0.07f * width;
    const auto my = 0.14f * height;
    const auto x0 = mx;
    const auto y0 = my;
    const auto iw = juce::jmax (0.0f, width - 2.0f * mx);
    const auto ih = juce::jmax (0.0f, height - 2.0f * my);
    const auto cell = iw / 2.0f;
    const auto half = ih / 2.0f;

    const auto d = cell * 0.92f * 0.78f;
    const auto t = 0.16f * d;
    const auto corner = 0.45f * t;
    // Each digit starts 0.12 d into its own cell k; paint passes k as 0 or 1.
    const auto left = x0 + (float) k * cell + 0.12f * d;

    // Each bar is shortened by 0.6 t at both ends, so horizontal and vertical bars meet at the
    // corners without overlapping. Segment g is centred on the half height.
    const juce::Rectangle<float> boxes[7] {
        { left + 0.6f * t, y0, d - 1.2f * t, t },                             // a
        { left + d - t, y0 + 0.6f * t, t, half - 1.2f * t },                  // b
        { left + d - t, y0 + half + 0.6f * t, t, half - 1.2f * t },           // c
        { left + 0.6f * t, y0 + ih - t, d - 1.2f * t, t },                    // d
        { left, y0 + half + 0.6f * t, t, half - 1.2f * t },                   // e
        { left, y0 + 0.6f * t, t, half - 1.2f * t },                          // f
        { left + 0.6f * t, y0 + half - t / 2.0f, d - 1.2f * t, t },           // g
    };

    // The unit's digits lean to the right.
    const auto slant = juce::AffineTransform::shear (-0.08f, 0.0f).translated (0.04f * ih, 0.0f);

    std::array<juce::Path, 7> paths;
    for (int s = 0; s < 7; ++s)
    {
        paths[(size_t) s].addRoundedRectangle (boxes[s], corner);
        // The shear moves lower points to the left. The 0.04 ih shift cancels the inner-height
        // part of that shift at mid-height, so the slanted digit stays near its cell.
        paths[(size_t) s].applyTransform (slant);
    }
    return paths;
}

void SevenSeg::paint (juce::Graphics& g)
{
    g.fillAll (displayBlack);

    // Both digits' paths are rebuilt from the current size on every paint, so resizing needs no
    // cached geometry.
    for (int k = 0; k < 2; ++k)
    {
        const auto paths = segmentPaths ((float) getWidth(), (float) getHeight(), k);

        for (int s = 0; s < 7; ++s)
        {
            const auto& path = paths[(size_t) s];

            // segmentBits gives the bit of segments[k] that drives segment s. A set bit draws the
            // segment only as a faint ghost; a clear bit lights it with a soft 5 px glow stroke
            // under a bright fill.
            if ((segments[k] >> segmentBits[s]) & 1)
            {
                g.setColour (ledRed.withAlpha (0.06f));
                g.fillPath (path);
            }
            else
            {
                g.setColour (ledRed.withAlpha (0.2f));
                g.strokePath (path, juce::PathStrokeType (5.0f, juce::PathStrokeType::mitered,
                                                          juce::PathStrokeType::butt));
                g.setColour (ledRed.brighter (0.25f));
                g.fillPath (path);
            }
        }
    }

    // The 2 px dark frame is drawn last, over the segments.
    g.setColour (juce::Colours::black.withAlpha (0.8f));
    g.drawRect (getLocalBounds(), 2);
}

//==============================================================================
KeyButton::KeyButton (juce::String legendText)
    : legend (std::move (legendText))
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

// Any mouse button presses the key; each press of a double click presses again.
void KeyButton::mouseDown (const juce::MouseEvent&)
{
    // The press is recorded and reported before the repaint; with no onPress set, the key only
    // changes its look.
    down = true;
    if (onPress)
        onPress (true);
    repaint();
}

// JUCE sends the release to the component that took the press, wherever the
// pointer is, so a key stays held until the button is let go anywhere.
void KeyButton::mouseUp (const juce::MouseEvent&)
{
    // The release reports onPress(false), the counterpart of the press that mouseDown reported,
    // and clears the held look.
    down = false;
    if (onPress)
        onPress (false);
    repaint();
}

void KeyButton::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    // A key looks lit while held or latched. The face is inset 2 px, and a dark copy 2 px lower is
    // its shadow; a lit face sits 1.5 px lower with a darker gradient, so it reads as pushed in.
    const auto lit = down || latched;
    const juce::Rectangle<float> face (2.0f, 2.0f, juce::jmax (0.0f, w - 4.0f), juce::jmax (0.0f, h - 4.0f));
    const auto pressOffset = lit ? 1.5f : 0.0f;

    g.setColour (juce::Colours::black.withAlpha (0.55f));
    g.fillRoundedRectangle (face.translated (0.0f, 2.0f), 5.0f);

    const auto top = lit ? panelTeal.darker (0.5f) : panelTeal.brighter (0.25f);
    const auto bottom = lit ? panelTeal.darker (0.2f) : panelTeal.darker (0.35f);
    g.setGradientFill (juce::ColourGradient (top, face.getX(), face.getY(),
                                             bottom, face.getX(), face.getBottom(), false));
    g.fillRoundedRectangle (face.translated (0.0f, pressOffset), 5.0f);

    // A latched key gets a thicker orange rim and an orange legend. The rim stays on the unshifted
    // face, so it frames a sunk face from above.
    g.setColour ((latched ? accentOrange : brass).withAlpha (lit ? 0.85f : 0.45f));
    g.drawRoundedRectangle (face, 5.0f, latched ? 1.6f : 1.0f);

    g.setColour (latched ? accentOrange : textLight);
    // The legend's point height is the face height times legendScale, and drawPanelText shrinks it
    // further when the text is wider than the face.
    drawPanelText (g, legend, face.translated (0.0f, pressOffset), juce::Justification::centred,
                   face.getHeight() * legendScale);
}

//==============================================================================
Knob::Knob (juce::AudioProcessorValueTreeState& state, const juce::String& paramID, juce::String labelText)
    : label (std::move (labelText)),
      param (state.getParameter (paramID))
{
    // A missing parameter ID stops debug builds here; paint checks param and leaves out the value
    // text when it is null.
    jassert (param != nullptr);

    slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // 225 to 495 degrees clockwise from twelve o'clock; the dial stops at both ends.
    slider.setRotaryParameters (juce::MathConstants<float>::pi * 1.25f,
                                juce::MathConstants<float>::pi * 2.75f, true);
    // 220 pixels of vertical drag cover the whole range.
    slider.setMouseDragSensitivity (220);
    addAndMakeVisible (slider);

    // The attachment sets the slider from the parameter and sends the user's moves back to it; it
    // is made only after the slider is configured.
    attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, paramID, slider);

    // getDefaultValue is normalised, while the slider runs in the parameter's own units, so the
    // default is converted back. Alt plus double click returns the dial to that value.
    const auto defaultValue = param->convertFrom0to1 (param->getDefaultValue());
    slider.setDoubleClickReturnValue (true, defaultValue, juce::ModifierKeys (juce::ModifierKeys::altModifier));

    // The value text follows the dial, whoever moved it (the user, the host, a restored state).
    slider.onValueChange = [this] { repaint(); };
}

// The attachment goes first, while the slider it listens to still exists.
Knob::~Knob()
{
    attachment.reset();
}

void Knob::resized()
{
    // The dial is a square as wide as the component, placed at its top; the space left below holds
    // the value box and caption that paint draws.
    slider.setBounds (0, 0, getWidth(), juce::jmin (getWidth(), getHeight()));
}

void Knob::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    // Below the dial square s, up to 30 px hold the value box, inset 14 px at the sides and 2 px
    // at top and bottom; up to 26 px more hold the caption. For a 90 x 146 knob: s is 90 and rest
    // is 56, the value box is 62 x 26 at (14, 92), and the caption is 90 x 26 at (0, 120).
    const auto s = juce::jmin (w, h);
    const auto rest = h - s;
    const auto strip = juce::jmin (rest, 30.0f);

    const juce::Rectangle<float> valueBox (14.0f, s + 2.0f, juce::jmax (0.0f, w - 28.0f), juce::jmax (0.0f, strip - 4.0f));
    const juce::Rectangle<float> captionArea (0.0f, s + strip, w, juce::jmin (juce::jmax (rest - 30.0f, 0.0f), 26.0f));

    g.setColour (displayBlack);
    g.fillRoundedRectangle (valueBox, 3.0f);

    if (param != nullptr)
    {
        g.setColour (accentOrange);
        drawPanelText (g, param->getCurrentValueAsText(), valueBox, juce::Justification::centred, 24.0f);
    }

    // A knob with no room below its value strip draws no caption.
    if (! captionArea.isEmpty())
    {
        g.setColour (textLight);
        drawPanelText (g, label, captionArea, juce::Justification::centred, 21.0f);
    }
}

//==============================================================================
ValueBox::ValueBox (juce::RangedAudioParameter& parameter, juce::String labelText)
    : param (parameter),
      label (std::move (labelText))
{
    // The attachment reports the parameter in its own units, and value keeps that copy for paint,
    // the menu and the drag and wheel steps. sendInitialUpdate fills it at once rather than
    // waiting for the first change.
    attachment = std::make_unique<juce::ParameterAttachment> (
        param,
        [this] (float v)
        {
            value = v;
            repaint();
        },
        nullptr);
    attachment->sendInitialUpdate();
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

ValueBox::~ValueBox()
{
    // Dropping the attachment first stops its callback from reaching a box that is being
    // destroyed.
    attachment.reset();
}

float ValueBox::clampToRange (float v) const
{
    // The value is clamped to the parameter's range in its own units; for a range of 0 to 99, -1
    // becomes 0 and 105 becomes 99.
    const auto& range = param.getNormalisableRange();
    if (v < range.start)
        return range.start;
    return juce::jmin (v, range.end);
}

void ValueBox::mouseDown (const juce::MouseEvent& e)
{
    dragStartY = e.y;
    dragStartValue = value;
    dragging = false;
    // Every press opens a gesture that mouseUp closes, whether it becomes a drag or a click. The
    // starting value is kept so the drag is measured from it rather than added up event by event.
    attachment->beginGesture();
}

void ValueBox::mouseDrag (const juce::MouseEvent& e)
{
    // A 2 px dead zone for the hand's wobble during a click, counted only until
    // the drag has once left it. The wobble happens on the screen, so it is
    // measured there: in panel pixels it would shrink with the panel (at the
    // smallest window 2 screen pixels are 3.3 panel pixels, and a click turned
    // into an empty drag). The event's own screen coordinates take in every
    // transform up to the screen, the editor's own included and the desktop's
    // scale; rounding keeps the float round trip from making 2 pixels 2.0001.
    const auto* source = e.eventComponent != nullptr ? e.eventComponent : this;
    const auto screenMoved = std::round (source->localPointToGlobal (e.mouseDownPosition).y
                                         - source->localPointToGlobal (e.position).y);
    if (std::abs (screenMoved) > 2.0f)
        dragging = true;
    else if (! dragging)
        return;

    // The steps themselves stay in panel pixels: a step is the same share of
    // the box at every window size, as the knobs' drag is.
    const auto d = dragStartY - e.y;
    const auto pixelsPerStep = e.mods.isShiftDown() ? 14.0f : 5.0f;
    // Steps are counted from the press: 12 px up at 5 px a step is 2 steps, and with shift held it
    // is 0 steps; 12 px down is -2. Truncation rounds towards zero in both directions.
    const auto steps = std::trunc ((float) d / pixelsPerStep);
    attachment->setValueAsPartOfGesture (clampToRange (std::round (dragStartValue + steps)));
}

void ValueBox::mouseUp (const juce::MouseEvent&)
{
    // The gesture closes before the menu opens, so a pick from the menu is a separate complete
    // gesture.
    attachment->endGesture();

    if (dragging)
        return;

    auto menu = buildMenu();
    // The popup is given the box's own look-and-feel so it gets the panel font and menu colours,
    // which the default look-and-feel does not carry.
    menu.setLookAndFeel (&getLookAndFeel());

    // The menu answers asynchronously, and the box may be deleted before it does; the SafePointer
    // is null then and the choice is dropped.
    juce::Component::SafePointer<ValueBox> safeThis (this);
    showMenu (std::move (menu),
              juce::PopupMenu::Options().withTargetComponent (this).withMaximumNumColumns (5),
              [safeThis] (int result)
              {
                  if (auto* box = safeThis.getComponent())
                      box->applyMenuResult (result);
              });
}

void ValueBox::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // A sideways movement says nothing about up or down: it changes nothing.
    if (wheel.deltaY == 0.0f)
        return;

    // One notch moves one step, whatever its size, and isReversed flips it for inverted devices.
    // Only a real change is sent, so wheeling past either end makes no gesture.
    auto step = wheel.deltaY > 0.0f ? 1.0f : -1.0f;
    if (wheel.isReversed)
        step = -step;

    const auto v = clampToRange (std::round (value + step));
    if (v != value)
        attachment->setValueAsCompleteGesture (v);
}

juce::PopupMenu ValueBox::buildMenu()
{
    juce::PopupMenu menu;
    const auto& range = param.getNormalisableRange();
    // There is one item for each whole value in the range, labelled with the parameter's own text
    // and ticked at the current value. Item IDs are the value plus one, because PopupMenu reports
    // 0 for a dismissed menu.
    const auto first = (int) range.start;
    const auto last = (int) range.end;
    const auto current = (int) value;

    for (int i = first; i <= last; ++i)
        menu.addItem (i + 1, param.getText (param.convertTo0to1 ((float) i), 40), true, i == current);

    return menu;
}

void ValueBox::applyMenuResult (int result)
{
    // A result of 0 means the menu was dismissed without a choice. Otherwise the item ID minus one
    // is the value: item 6 sets 5.
    if (result <= 0)
        return;
    attachment->setValueAsCompleteGesture (clampToRange ((float) (result - 1)));
}

void ValueBox::showMenu (juce::PopupMenu menu, juce::PopupMenu::Options options, std::function<void (int)> onResult)
{
    // showMenuAsync returns at once, and onResult runs when the menu closes.
    menu.showMenuAsync (options, std::move (onResult));
}

void ValueBox::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    // The caption sits in the top 18 px (less on a shorter box), with the field below it and a 1
    // px gap above and below the field.
    const auto captionHeight = juce::jmin (h, 18.0f);

    g.setColour (textLight.withAlpha (0.85f));
    drawPanelText (g, label.toUpperCase(), { 0.0f, 0.0f, w, captionHeight }, juce::Justification::centredLeft, 17.0f);

    const juce::Rectangle<float> field (0.0f, captionHeight + 1.0f, juce::jmax (w, 0.0f),
                                        juce::jmax (h - captionHeight - 2.0f, 0.0f));
    g.setColour (displayBlack);
    g.fillRoundedRectangle (field, 3.0f);
    g.setColour (juce::Colours::black.withAlpha (0.7f));
    g.drawRoundedRectangle (field, 3.0f, 1.0f);

    const auto text = param.getText (param.convertTo0to1 (value), 40);
    // The text area is inset 6 px at the sides and snapped to whole pixels; its point height is
    // 78% of the field height.
    const auto textArea = juce::Rectangle<float> (6.0f, field.getY(), juce::jmax (field.getWidth() - 12.0f, 0.0f),
                                                   field.getHeight()).toNearestInt().toFloat();
    g.setColour (accentOrange);
    drawPanelText (g, text, textArea, juce::Justification::centredLeft, 0.78f * field.getHeight());
}

//==============================================================================
Footswitch::Footswitch (juce::RangedAudioParameter& parameter)
    : param (parameter)
{
    attachment = std::make_unique<juce::ParameterAttachment> (
        param,
        [this] (float v)
        {
            // Any value at or above 0.5 counts as on, so a 0 to 1 parameter reads as a two-state
            // switch.
            on = v >= 0.5f;
            repaint();
        },
        nullptr);
    attachment->sendInitialUpdate();
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

Footswitch::~Footswitch()
{
    attachment.reset();
}

// Every press, of any button, flips the parameter as one complete gesture; the
// drawing changes only when the parameter reports its new value.
void Footswitch::mouseDown (const juce::MouseEvent&)
{
    attachment->setValueAsCompleteGesture (on ? 0.0f : 1.0f);
}

void Footswitch::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    // The top strip, at most 20 px, holds a 14 px lamp centred in it. The button is the largest
    // circle that fits the area below with a 6 px inset.
    const auto stripHeight = juce::jmin (h, 20.0f);
    const juce::Point<float> lampCentre (w / 2.0f, stripHeight / 2.0f);

    drawLamp (g, juce::Rectangle<float> (14.0f, 14.0f).withCentre (lampCentre), ledRed, on);

    const juce::Rectangle<float> area (6.0f, stripHeight + 6.0f, juce::jmax (0.0f, w - 12.0f),
                                       juce::jmax (0.0f, h - stripHeight - 12.0f));
    const auto cx = area.getCentreX();
    const auto cy = area.getCentreY();
    const auto r = juce::jmin (area.getWidth(), area.getHeight()) / 2.0f;
    const auto circle = [r] (float x, float y) { return juce::Rectangle<float> (x - r, y - r, 2.0f * r, 2.0f * r); };

    g.setColour (juce::Colours::black.withAlpha (0.5f));
    // The shadow circle sits 2 px below the button, and an on button is drawn 1.5 px lower, nearer
    // its shadow.
    g.fillEllipse (circle (cx, cy + 2.0f));

    // The gradient stays put when the button goes down, so the pressed cap looks sunk.
    g.setGradientFill (juce::ColourGradient (brass.brighter (0.2f), cx - 0.5f * r, cy - 0.6f * r,
                                             brass.darker (0.8f), cx + 0.5f * r, cy + 0.7f * r, true));
    const auto button = circle (cx, on ? cy + 1.5f : cy);
    g.fillEllipse (button);

    g.setColour (juce::Colours::black.withAlpha (0.6f));
    g.drawEllipse (button, 1.2f);
}

//==============================================================================
int PatchTable::midiChannel() const
{
    // The channel is held in bit 7 of the first five patch bytes, with patch i giving bit i: bits
    // set in patches 0 and 2 give 1 + 4 = 5. The result runs from 0 to 31.
    int ch = 0;
    for (int i = 0; i < 5; ++i)
        ch |= ((patches[(size_t) i] >> 7) & 1) << i;
    return ch;
}

juce::String PatchTable::headerText() const
{
    const auto ch = midiChannel();

    // Channel 0 is shown as answering every channel, 1 to 16 as mapping to the patch table below,
    // and 17 to 31 as ignoring program changes.
    if (ch == 0)
        return "MIDI CHANNEL 00: ANY CHANNEL, PROGRAM CHANGE 1-99 -> PROGRAMS 01-99, 100 -> 00";

    const auto number = juce::String (ch).paddedLeft ('0', 2);
    if (ch <= 16)
        return "MIDI CHANNEL " + number + ": PROGRAM CHANGE 1-32 -> PATCHES BELOW";
    return "MIDI CHANNEL " + number + ": PROGRAM CHANGES IGNORED";
}

juce::String PatchTable::patchNumberText (int i) const
{
    // Patches are shown numbered from 01, though they are indexed from 0.
    return juce::String (i + 1).paddedLeft ('0', 2);
}

juce::String PatchTable::programText (int i) const
{
    // Only the low seven bits hold the program, since bit 7 feeds midiChannel; i & 31 keeps the
    // index within the 32 entries.
    return juce::String (patches[(size_t) (i & 31)] & 0x7F).paddedLeft ('0', 2);
}

void PatchTable::paint (juce::Graphics& g)
{
    const auto w = getWidth();

    g.setColour (textLight.withAlpha (0.85f));
    drawPanelText (g, headerText(), juce::Rectangle<int> (0, 0, w, 18).toFloat(),
                   juce::Justification::centredLeft, 17.0f);

    // The table has sixteen columns, each w/16 wide, and two rows 52 px apart below the 24 px
    // header; each cell is 4 px narrower than its column to leave a gap. At w 960, index 17 (shown
    // as 18) lands in column 1 of row 1, at x 60 and y 76, 56 px wide.
    const auto pitch = (float) w * 0.0625f;

    for (int i = 0; i < 32; ++i)
    {
        const auto column = (float) (i & 15);
        const auto row = (float) (i >> 4);
        const juce::Rectangle<float> cell (column * pitch, 24.0f + 52.0f * row, pitch - 4.0f, 46.0f);

        g.setColour (displayBlack);
        g.fillRoundedRectangle (cell, 3.0f);
        g.setColour (juce::Colours::black.withAlpha (0.7f));
        g.drawRoundedRectangle (cell, 3.0f, 1.0f);

        g.setColour (textGrey);
        // The patch number goes in grey in the top 16 px of the cell, and its program in orange in
        // the 30 px below.
        drawPanelText (g, patchNumberText (i), { cell.getX(), cell.getY(), pitch - 4.0f, 16.0f },
                       juce::Justification::centred, 15.0f);

        g.setColour (accentOrange);
        drawPanelText (g, programText (i), { cell.getX(), cell.getY() + 16.0f, pitch - 4.0f, 30.0f },
                       juce::Justification::centred, 24.0f);
    }
}

} // namespace cxr
