// The path of the program under test is a definition of the build, which differs between
// clones; kept out of the header, the tests that include it compile alike in every clone.
#include "desktop/headless_driver.h"
#include "libs/build_paths/build_paths.h"

namespace avno::desktop::testing {

std::string headless_program() { return (::avno::build_paths::binary_dir() / "avno").string(); }

}  // namespace avno::desktop::testing
