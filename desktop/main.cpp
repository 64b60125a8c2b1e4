// The program's entry: `avno` opens its window; `avno --headless` speaks JSON lines on standard
// input and output instead.
#include "desktop/startup.h"

int main(int argc, char** argv) { avno::desktop::run_program(argc, argv, {}); }
