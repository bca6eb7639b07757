// SPDX-License-Identifier: GPL-3.0-or-later
// The fixed screens: title, main screen (monitor window, double line, menu bar), the
// status frame the capture mode reuses, and the closing banner.
#pragma once

void DrawStatusFrame();
void OpenMonitorWindow();
void DrawMainScreen();
void ShowTitle();
void ShowClosingBanner();
