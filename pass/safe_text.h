// Text that came off the air, made fit for a terminal: call signs and paths go to stdout
// and stderr, where an ESC or a C1 byte in them would act on the reader's terminal.
#pragma once

#include <string>
#include <string_view>

// Printable ASCII as it is, every other byte as \xHH.
std::string SafeText(std::string_view bytes);
