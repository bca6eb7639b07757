// SPDX-License-Identifier: GPL-3.0-or-later
// The end of any mode: the monitor screen drawn afresh, the captures closed (the .WOD one
// after its closing line), the telemetry view off. The shell owns that operation and puts
// it in the slot at start-up, so the decoder and the page can end a mode without knowing
// the shell; with the slot empty (a batch run) ending a mode does nothing.
#pragma once

using EndModeOperation = void (*)();
extern EndModeOperation EndModeSlot;

void EndMode(); // runs the operation in the slot
