// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/CalyxorEditor.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "panel/EditorContent.h"
#include "panel/Palette.h"
#include "panel/PanelTypeface.h"
#include "plugin/CalyxorProcessor.h"
#include "plugin/Parameters.h"

using namespace cxr;

namespace
{
// The STORE key's bit in the processor's key mask, cleared directly whenever a latched STORE is
// let go.
constexpr uint32_t storeBit = 1u << CalyxorEditor::Content::storeKeyNumber;

// Key numbers (bits of the processor's key mask) in the order the keys are made.
constexpr int keyNumbersInCreationOrder[CalyxorEditor::Content::keyCount] = {6, 3, 10, 13, 2, 9, 4, 11, 1, 8, 5, 12, 0, 7};

// The six lines of key-sequence help under the digit keys.
const char* const helpLines[] = {
    "PROG + 2 digits: program 00-99",        "PATCH + 2 digits: MIDI patch 01-32", "CHAN + 2 digits: MIDI channel 01-16,",
    "  00 = any channel, programs direct", "STORE, then PATCH: the program shown", "  goes into the patch shown",
};

const char* const footerText =
    "Program follows the unit (keys, MIDI) and selects its programs. The MIDI settings live in the unit's NOVRAM, saved with the project.";
} // namespace

//==============================================================================
CalyxorEditor::CalyxorEditor(CalyxorProcessor& p) : juce::AudioProcessorEditor(p)
{
    // The look-and-feel is set before the content is built, so its children pick it up as they are
    // added.
    setLookAndFeel(&lookAndFeel);
    content = std::make_unique<Content>(p);
    addAndMakeVisible(*content);
    setResizable(true, true);
    // The panel's proportions are 1180:660; the limits are 0.6x (708x396) and 2x (2360x1320), and
    // the start size is 0.85x (1003x561).
    getConstrainer()->setFixedAspectRatio(1180.0 / 660.0);
    setResizeLimits(708, 396, 2360, 1320);
    setSize(1003, 561);
    // Panel state is polled at 30 Hz; see timerCallback.
    startTimerHz(30);
}

CalyxorEditor::~CalyxorEditor()
{
    // The timer stops first, so no poll can run while the editor is torn down; the look-and-feel
    // is then detached so nothing is left pointing at it.
    stopTimer();
    setLookAndFeel(nullptr);
}

// Nothing is drawn here: with the aspect ratio fixed, the scaled content fills the editor.
void CalyxorEditor::paint(juce::Graphics&) {}

void CalyxorEditor::resized()
{
    // The content keeps its own fixed layout and is scaled uniformly by width/1180; a
    // 1003-pixel-wide window gives a scale of 0.85.
    if (content != nullptr)
        content->setTransform(juce::AffineTransform::scale(static_cast<float>(getWidth()) / 1180.0f));
}

CalyxorEditor::PollResult CalyxorEditor::poll()
{
    // Each flag records what changed, and only the changed components are asked to repaint.
    PollResult result;
    auto& panel = *content;
    auto& proc = panel.processor;

    // One load: the digits and all five LEDs come from the same block.
    const uint32_t word = proc.displayWord.load();

    // The low byte holds the segments of one digit and the next byte those of the other; bits 16
    // to 20 carry the LEDs, as the constructor assigns them.
    const auto lo = static_cast<uint8_t>(word & 0xFFu);
    const auto hi = static_cast<uint8_t>((word >> 8) & 0xFFu);
    if (panel.display.segments[0] != lo || panel.display.segments[1] != hi)
    {
        panel.display.segments[0] = lo;
        panel.display.segments[1] = hi;
        panel.display.repaint();
        result.display = true;
    }

    for (int i = 0; i < panel.leds.size(); ++i)
    {
        auto* led = panel.leds.getUnchecked(i);
        // Masking the bit index with 31 keeps the shift within the 32-bit word.
        const bool lit = ((word >> (static_cast<uint32_t>(led->bitIndex) & 31u)) & 1u) != 0;
        if (lit != led->on)
        {
            led->on = lit;
            led->repaint();
            // Bit i of result.leds matches the LED at index i, in the order the constructor
            // created them.
            result.leds |= 1u << i;
        }
    }

    // The 32 patch bytes are copied into the table and repainted only when they differ from the
    // table's copy.
    uint8_t snapshot[32];
    proc.getNovramPatches(snapshot);
    auto* patches = std::data(panel.patchTable.patches);
    if (std::memcmp(patches, snapshot, sizeof(snapshot)) != 0)
    {
        std::memcpy(patches, snapshot, sizeof(snapshot));
        panel.patchTable.repaint();
        result.patches = true;
    }

    // romStatus is copied once per poll and compared with the text last shown.
    const juce::String status = proc.romStatus;
    if (status != panel.statusText)
    {
        panel.statusText = status;
        // Only the top 50-pixel strip is invalidated, not the whole panel.
        panel.repaint(0, 0, panel.getWidth(), 50); // title, status line and header rule
        result.status = true;
    }
    return result;
}

void CalyxorEditor::showNotices()
{
    // Notices that share a title are merged into one box, their messages joined in arrival order
    // with a blank line; so a burst of notices opens one box per distinct title.
    std::vector<CalyxorProcessor::Notice> boxes;
    for (auto& notice : content->processor.takeNotices())
    {
        auto same = std::find_if(boxes.begin(), boxes.end(), [&](const auto& box) { return box.title == notice.title; });
        if (same == boxes.end())
            boxes.push_back(std::move(notice));
        else
            same->message << "\n\n" << notice.message;
    }
    // If no showNotice handler is set, the notices already taken are dropped.
    if (content->showNotice)
        for (const auto& box : boxes)
            content->showNotice(box.title, box.message);
}

// Each tick polls, then shows any notices, then flushes the repaints.
void CalyxorEditor::timerCallback()
{
    poll();
    showNotices();

    // Paint what the poll asked for within this tick, in every window.
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
        if (auto* peer = juce::ComponentPeer::getPeer(i))
            peer->performAnyPendingRepaintsNow();
}

//==============================================================================
CalyxorEditor::Content::Content(CalyxorProcessor& p) : processor(p)
{
    // The content is laid out at a fixed panel size; the editor only scales it.
    setSize(panelWidth, panelHeight);

    // Section frames are plain rectangles with titles, drawn by paint rather than built as
    // components.
    sections.add({{16, 56, 186, 340}, "INPUT"});
    sections.add({{214, 56, 752, 340}, "UNIT"});
    sections.add({{978, 56, 186, 340}, "OUTPUT"});
    sections.add({{16, 408, 1148, 236}, "FOOTSWITCH  -  HOST  -  MIDI PATCHES"});

    addKnob(inputParamId, "INPUT", {44, 100, 130, 186});
    addKnob(mixParamId, "MIX", {1023, 84, 96, 152});
    addKnob(outputParamId, "OUTPUT", {1023, 238, 96, 152});

    // bitIndex selects the LED's bit in the display word, and the order in which LEDs are added
    // fixes their bits in poll's result.
    auto addLed = [this](int bitIndex, juce::Colour colour, juce::Rectangle<int> bounds) {
        auto* led = leds.add(new Led());
        led->bitIndex = bitIndex;
        led->colour = colour;
        addAndMakeVisible(led);
        led->setBounds(bounds);
    };
    auto addLabel = [this](juce::Rectangle<int> bounds, const juce::String& text, float fontHeight, juce::Colour colour) {
        labels.add({bounds, text, fontHeight, colour, juce::Justification::centred});
    };

    // SIGNAL reads bit 19 and OVLD bit 20.
    addLed(19, ledGreen, {52, 330, 16, 16});
    addLed(20, ledRed, {122, 330, 16, 16});
    addLabel({28, 348, 64, 20}, "SIGNAL", 17.0f, textLight);
    addLabel({98, 348, 64, 20}, "OVLD", 17.0f, textLight);

    addAndMakeVisible(display);
    display.setBounds(240, 96, 168, 118);

    struct FunctionRow
    {
        int key;
        const char* legend;
        int ledBit;
    };
    // Each row gives the key number, its legend and the bit of the LED beside it.
    constexpr FunctionRow functionRows[] = {{6, "PROG", 17}, {3, "PATCH", 16}, {10, "CHAN", 18}};
    for (int i = 0; i < 3; ++i)
    {
        // Rows are 76 px apart, and the 14-pixel LED at y+17 centres on the 48-pixel key at y+24.
        const int y = 92 + 76 * i;
        addLed(functionRows[i].ledBit, ledRed, {436, y + 17, 14, 14});
        addKey(functionRows[i].key, functionRows[i].legend, {458, y, 96, 48})->legendScale = 0.5f;
    }

    // The STORE key is kept so that handleKey and releaseHeldKeys can clear its latch.
    storeKey = addKey(storeKeyNumber, "STORE", {270, 300, 108, 48});
    storeKey->legendScale = 0.5f;

    // The key numbers are not in digit order; column i carries digit i on top and digit i+5 below.
    constexpr int upperRow[] = {2, 4, 1, 5, 0}; // digits 0-4
    constexpr int lowerRow[] = {9, 11, 8, 12, 7}; // digits 5-9
    for (int i = 0; i < 5; ++i)
    {
        const int x = 588 + 74 * i;
        addKey(upperRow[i], juce::String(i), {x, 120, 62, 52});
        addKey(lowerRow[i], juce::String(i + 5), {x, 228, 62, 52});
    }

    addLabel({584, 96, 218, 20}, "REVERB", 17.0f, brass);
    addLabel({806, 96, 70, 20}, "GATE", 17.0f, brass);
    addLabel({880, 96, 70, 20}, "REVERSE", 17.0f, brass);
    addLabel({584, 204, 70, 20}, "FLANGE", 17.0f, brass);
    addLabel({658, 204, 70, 20}, "CHORUS", 17.0f, brass);
    addLabel({732, 204, 144, 20}, "DELAY", 17.0f, brass);
    addLabel({880, 204, 70, 20}, "EFFECTS", 17.0f, brass);

    // The footswitch is bound to the defeat parameter.
    footswitch = std::make_unique<Footswitch>(*processor.apvts.getParameter(defeatParamId));
    addAndMakeVisible(*footswitch);
    footswitch->setBounds(52, 446, 92, 112);

    addLabel({36, 560, 124, 20}, "DEFEAT", 19.0f, textLight);
    addLabel({36, 580, 124, 18}, "footswitch", 15.0f, textGrey);

    programBox = std::make_unique<ValueBox>(*processor.apvts.getParameter(programParamId), "Program");
    addAndMakeVisible(*programBox);
    programBox->setBounds(190, 446, 230, 70);

    addAndMakeVisible(patchTable);
    patchTable.setBounds(450, 444, 696, 128);

    // The load button opens the EPROM chooser; see chooseRom.
    loadButton.setColour(juce::TextButton::buttonColourId, displayBlack);
    loadButton.setColour(juce::TextButton::textColourOffId, accentOrange);
    loadButton.onClick = [this] { chooseRom(); };
    // The panel takes no keyboard input: a focused button would let Return or
    // Space reopen the chooser behind the user's back.
    loadButton.setWantsKeyboardFocus(false);
    loadButton.setMouseClickGrabsKeyboardFocus(false);
    addAndMakeVisible(loadButton);
    loadButton.setBounds(1004, 12, 160, 30);

    // By default both error and notice handlers open an asynchronous warning box; callers check
    // each handler before use, so either may be cleared or replaced.
    showLoadError = [](const juce::String& title, const juce::String& message) {
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, title, message);
    };
    showNotice = showLoadError;
}

CalyxorEditor::Content::~Content()
{
    // Keys held or latched when the panel goes away are released in the processor.
    releaseHeldKeys();
}

int CalyxorEditor::Content::keyNumberAt(int index) noexcept
{
    // keyNumbersInCreationOrder must follow the addKey calls in the constructor; for example,
    // index 3 is the STORE key (13). Out-of-range indexes give -1.
    return juce::isPositiveAndBelow(index, keyCount) ? keyNumbersInCreationOrder[index] : -1;
}

void CalyxorEditor::Content::addKnob(const juce::String& paramId, const juce::String& label, juce::Rectangle<int> bounds)
{
    // The knob is owned by the knobs array, which also keeps it alive for the panel's lifetime.
    auto* knob = knobs.add(new Knob(processor.apvts, paramId, label));
    addAndMakeVisible(knob);
    knob->setBounds(bounds);
}

KeyButton* CalyxorEditor::Content::addKey(int keyNumber, const juce::String& legend, juce::Rectangle<int> bounds)
{
    auto* key = keyButtons.add(new KeyButton(legend));
    addAndMakeVisible(key);
    key->setBounds(bounds);
    // The key pointer captured here is owned by keyButtons, so it lives as long as this panel.
    key->onPress = [this, keyNumber, key](bool pressed) { handleKey(keyNumber, *key, pressed); };
    return key;
}

void CalyxorEditor::Content::handleKey(int keyNumber, KeyButton& key, bool pressed)
{
    auto& mask = processor.keyMask;

    // STORE toggles on each press, and its release is ignored.
    if (keyNumber == storeKeyNumber)
    {
        // STORE latches, so the unit sees it held together with the next key.
        if (!pressed)
            return;
        // Latching presses STORE through the processor; unlatching clears its mask bit directly.
        key.latched = !key.latched;
        if (key.latched)
            processor.pressKey(storeKeyNumber);
        else
            mask.fetch_and(~storeBit);
        key.repaint();
        return;
    }

    // Presses go through the processor, but releases clear the mask bit here.
    const uint32_t bit = 1u << keyNumber;
    if (pressed)
    {
        // Through the processor, so a click shorter than an audio block still
        // reaches the unit.
        processor.pressKey(keyNumber);
        return;
    }

    // Releasing any other key also ends a latched STORE, which closes a STORE-then-key sequence.
    mask.fetch_and(~bit);
    if (storeKey != nullptr && storeKey->latched)
    {
        storeKey->latched = false;
        mask.fetch_and(~storeBit);
        storeKey->repaint();
    }
}

// A window closed while a key is held or STORE is latched never sees the
// release; the unit would keep the key pressed (and a latched STORE would
// store into a patch at the next key), so the panel lets go of them itself.
void CalyxorEditor::Content::releaseHeldKeys()
{
    uint32_t held = 0;
    for (int i = 0; i < keyButtons.size(); ++i)
    {
        auto* key = keyButtons.getUnchecked(i);
        const int keyNumber = keyNumberAt(i);
        // STORE counts as held while latched, and any other key while down.
        const bool holding = keyNumber == storeKeyNumber ? key->latched : key->down;
        if (holding)
            held |= 1u << keyNumber;
        // Every key's state is cleared, but only the bits of keys actually held come off the mask,
        // so bits set by other sources stay.
        key->down = false;
        key->latched = false;
    }
    // Only the bits of keys actually held are cleared, and the mask is touched only when at least
    // one key was held.
    if (held != 0)
        processor.keyMask.fetch_and(~held);
}

//==============================================================================
void CalyxorEditor::Content::chooseRom()
{
    // The chooser is kept as a member, so it outlives the asynchronous launch.
    chooser = std::make_unique<juce::FileChooser>("Select the 32 KB EPROM image", juce::File(), "*.bin;*.BIN;*.rom;*.ROM;*", true,
                                                  false, nullptr);
    chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                         [safeThis = juce::Component::SafePointer<Content>(this)](const juce::FileChooser& fc) {
                             // If the panel has been deleted by the time a file is picked, the
                             // SafePointer is null and the result is dropped.
                             if (auto* panel = safeThis.getComponent())
                                 panel->romChosen(fc.getResult());
                         });
}

void CalyxorEditor::Content::romChosen(const juce::File& file)
{
    // An empty File is what the chooser returns on cancel.
    if (file == juce::File())
        return; // cancelled

    // The loader checks the file (regular file, exact size) before it reads it.
    juce::String error;
    // tryLoadRomFile can succeed and still fill in error; the branch below covers that case.
    const bool loaded = processor.tryLoadRomFile(file, error);

    // The repaint below shows the new status; waiting for the poll would show
    // the old text for a frame, already in the loaded image's colour.
    statusText = processor.romStatus;

    // Without a showLoadError handler, load results are shown only through the status line.
    if (showLoadError)
    {
        if (!loaded)
            showLoadError("EPROM not loaded", error);
        else if (error.isNotEmpty())
            showLoadError("EPROM path not remembered", error); // running, but the next start will not find it
    }
    // The whole panel is repainted, since the no-EPROM prompt may also give way to the status
    // text.
    repaint();
}

//==============================================================================
void CalyxorEditor::Content::paint(juce::Graphics& g)
{
    const int width = getWidth();
    const int height = getHeight();

    // The base fill is laid down before the texture and every frame is drawn over it.
    g.fillAll(panelTeal);

    // Fixed seed: every paint, whole or partial, lays the same texture.
    juce::Random random(1234);
    // Every other pixel row gets a faint light or dark line, with an alpha between 0.012 and
    // 0.030.
    for (int y = 0; y < height; y += 2)
    {
        const bool light = random.nextBool();
        const float f = random.nextFloat();
        g.setColour((light ? juce::Colours::white : juce::Colours::black).withAlpha(f * 0.018f + 0.012f));
        g.fillRect(0, y, width, 1);
    }

    g.setColour(textLight);
    drawPanelText(g, "C A L Y X O R", {22.0f, 10.0f, 400.0f, 34.0f}, juce::Justification::centredLeft, 30.0f);

    // With no image loaded, a load prompt takes the status line's place.
    if (processor.rom.empty())
    {
        g.setColour(frameAmber.brighter(0.2f));
        drawPanelText(g, "NO EPROM - load the 32 KB firmware image to power the unit up", {330.0f, 12.0f, 660.0f, 30.0f},
                      juce::Justification::centred, 21.0f);
    }
    else
    {
        g.setColour(accentOrange);
        drawPanelText(g, statusText, {330.0f, 12.0f, 660.0f, 30.0f}, juce::Justification::centred, 21.0f);
    }

    g.setColour(frameAmber.withAlpha(0.7f));
    g.fillRect(16, 48, 1148, 1);

    for (const auto& frame : sections)
    {
        const auto b = frame.bounds.toFloat();
        g.setColour(juce::Colours::black.withAlpha(0.18f));
        g.fillRoundedRectangle(b, 6.0f);
        g.setColour(frameAmber.withAlpha(0.75f));
        g.drawRoundedRectangle(b, 6.0f, 1.3f);
        g.setColour(brass.withAlpha(0.25f));
        // The inner rim is inset by 4 px, and its size is clamped at zero so a tiny frame draws
        // nothing negative.
        g.drawRoundedRectangle(b.getX() + 4.0f, b.getY() + 4.0f, juce::jmax(0.0f, b.getWidth() - 8.0f),
                               juce::jmax(0.0f, b.getHeight() - 8.0f), 4.0f, 0.8f);

        // The title band is at most 26 px high, and never taller than the frame itself.
        const juce::Rectangle<float> titleArea(b.getX() + 12.0f, b.getY(), juce::jmax(0.0f, b.getWidth() - 24.0f),
                                               juce::jmin(26.0f, juce::jmax(0.0f, b.getHeight())));
        g.setColour(textLight.withAlpha(0.9f));
        drawPanelText(g, frame.title, titleArea, juce::Justification::centredLeft, 20.0f);
        // The rule starts 10 px after the title as drawn (shrunk if it had to be).
        const float tw = panelFontToFit(frame.title, 20.0f, titleArea.getWidth()).getStringWidthFloat(frame.title) + 10.0f;
        g.setColour(frameAmber.withAlpha(0.5f));
        g.fillRect(juce::Rectangle<float>(titleArea.getX() + tw, titleArea.getY() + titleArea.getHeight() * 0.5f,
                                          titleArea.getWidth() - tw, 1.0f));
    }

    // These are fixed decorative rules: one joins the display to the function keys, and the other
    // divides the function keys from the digit keys.
    g.setColour(brass.withAlpha(0.35f));
    g.drawLine(410.0f, 155.0f, 428.0f, 155.0f, 1.0f);
    g.drawLine(570.0f, 100.0f, 570.0f, 300.0f, 1.0f);

    // Labels are plain text drawn in the order they were added.
    for (const auto& label : labels)
    {
        g.setColour(label.colour);
        drawPanelText(g, label.text, label.bounds.toFloat(), label.justification, label.fontHeight);
    }

    g.setColour(textGrey);
    // The help lines are 15 px apart, starting at y 296 beneath the digit keys.
    for (int i = 0; i < static_cast<int>(std::size(helpLines)); ++i)
        drawPanelText(g, helpLines[i], {588.0f, 296.0f + 15.0f * static_cast<float>(i), 370.0f, 15.0f},
                      juce::Justification::centredLeft, 16.0f);
    // This caption under the STORE key tells the user that it latches.
    drawPanelText(g, "held until the next key", {236.0f, 352.0f, 176.0f, 15.0f}, juce::Justification::centred, 16.0f);
    drawPanelText(g, footerText, {36.0f, 612.0f, 1120.0f, 18.0f}, juce::Justification::centredLeft, 16.0f);
}
