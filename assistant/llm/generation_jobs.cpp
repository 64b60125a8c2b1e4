/*
 * Keeps a process-wide map from job id to cancel flag, with each access under one mutex. The map
 * and the ticket share the flag, so a flag outlives its entry for as long as someone holds it.
 */
#include "assistant/llm/generation_jobs.h"

#include <map>
#include <mutex>

namespace avno::llm {
namespace {

struct JobTable {
  std::mutex mutex;
  int64_t next_id = 1;                                         // guarded by mutex
  std::map<int64_t, std::shared_ptr<std::atomic<bool>>> jobs;  // guarded by mutex
};

JobTable& table() {
  static JobTable t;
  return t;
}

}  // namespace

GenerationJobTicket register_generation_job() {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  // Ids count up from 1 and are not reused, so a late cancel cannot hit a newer job, and values
  // below 1 stay free to mean all jobs.
  GenerationJobTicket ticket{t.next_id++, std::make_shared<std::atomic<bool>>(false)};
  t.jobs.emplace(ticket.id, ticket.cancel);
  return ticket;
}

void unregister_generation_job(int64_t id) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  t.jobs.erase(id);
}

void cancel_generation_job(int64_t id) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  if (id < 1) {
    for (auto& [_, flag] : t.jobs) flag->store(true);
    return;
  }
  if (auto it = t.jobs.find(id); it != t.jobs.end()) it->second->store(true);
}

}  // namespace avno::llm
