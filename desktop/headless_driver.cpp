// The path of the program under test is a definition of the build, which differs between
// clones; kept out of the header, the tests that include it compile alike in every clone.
#include "desktop/headless_driver.h"

namespace avno::desktop::testing {

std::string headless_program() { return AVNO_BINARY_DIR "/avno"; }

}  // namespace avno::desktop::testing
