// SPDX-License-Identifier: GPL-3.0-or-later
// The program's entry: --help and --version, else the program itself.
#include "shell/orvanex.h"
#include "shell/usage.h"

int main(int argc, char** argv) {
  // --help and --version are answered before the terminal or any port is touched.
  if (argc > 1)
    if (std::string_view text = InformationAskedBy(argv[1]); !text.empty())
      return PrintInformation(text);
  RunOrvanex(argc, argv);
}
