#include "shell/orvanex.h"

int main(int argc, char** argv) {
  RunOrvanex(argc, argv);
}
