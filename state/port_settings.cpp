// SPDX-License-Identifier: GPL-3.0-or-later
// The port settings, COM1 at 9600 8N1 until the command line says otherwise.
#include "state/port_settings.h"

PortSettingsRecord PortSettings;
