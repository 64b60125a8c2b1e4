// The managed map of follow-up resolutions. Own synchronisation (one poisonable mutex).
#pragma once

#include <map>
#include <memory>
#include <string>

#include "libs/sync/poison_mutex.h"

namespace avno::conversation {
struct FollowupResolution;
}

namespace avno::desktop::followup {

struct State {
  sync::PoisonMutex<std::map<std::string, std::shared_ptr<avno::conversation::FollowupResolution>>> resolutions;
};

}  // namespace avno::desktop::followup
