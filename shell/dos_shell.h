// SPDX-License-Identifier: GPL-3.0-or-later
// The DOS shell: a small command loop that has the system's interpreter run each line.
#pragma once

void DosShell();
