// The capture set: nothing open at start.
#include "state/capture_set.h"

CaptureSetRecord CaptureSet;
