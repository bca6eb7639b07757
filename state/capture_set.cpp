// SPDX-License-Identifier: GPL-3.0-or-later
// The capture set: nothing open at start.
#include "state/capture_set.h"

CaptureSetRecord CaptureSet;
