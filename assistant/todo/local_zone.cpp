/*
 * Returns the database's current zone, and turns an exception from that lookup into UTC.
 */
#include "assistant/todo/local_zone.h"

#include <stdexcept>

namespace avno::todo {

const date::time_zone& local_time_zone() {
  try {
    return *date::current_zone();
  } catch (const std::exception&) {
    return *date::locate_zone("UTC");
  }
}

}  // namespace avno::todo
