// The user's time zone: the system's local zone, or UTC when the system names none that the
// zone database knows.
#pragma once

#include <date/tz.h>

namespace avno::todo {

const date::time_zone& local_time_zone();

}  // namespace avno::todo
