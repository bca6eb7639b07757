// SPDX-License-Identifier: GPL-3.0-or-later
// The replay command: a recorded raw dump through the same decoder, page by page.
#pragma once

void ReplayRawDump();
