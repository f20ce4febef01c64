// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The panel's nine colours, next to the parameter IDs that the editor binds its
// controls to, so the processor and the editor agree on both.

#include "plugin/Parameters.h"

#include <juce_graphics/juce_graphics.h>

namespace cxr
{

// Every colour is opaque: translucency is added with withAlpha where it is drawn.
inline const juce::Colour panelTeal { 0xff1e3038u };
inline const juce::Colour frameAmber { 0xffc8763cu };
inline const juce::Colour accentOrange { 0xffd67c30u };
inline const juce::Colour brass { 0xffb89a5au };
inline const juce::Colour textLight { 0xffcfd6d8u };
inline const juce::Colour textGrey { 0xff7f8c90u };
inline const juce::Colour displayBlack { 0xff0e171bu };
inline const juce::Colour ledGreen { 0xff6fc276u };
inline const juce::Colour ledRed { 0xffe0503cu };

} // namespace cxr
