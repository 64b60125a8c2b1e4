// The updater's two plugin operations: a check that hands the page an offered update as a
// resource id, and the download and installation of exactly that update.
#include "libs/log/backend_log.h"
#include "shell/app.h"
#include "shell/plugin_host.h"
#include "shell/runtime.h"

namespace avno::shell {
namespace {

// Takes the responder out of `call`, which must not be answered afterwards. `work` runs on the
// blocking pool and its answer returns to the spawned task, which sends it; when the pool run
// itself fails, the page gets an error instead of no answer.
template <class F>
void on_blocking_pool(Invocation& call, F work) {
  auto responder = std::make_shared<Responder>(std::move(call.responder));
  Runtime::global().spawn([responder, work = std::move(work)]() mutable {
    auto answer = Runtime::global().run_blocking([&] { return work(); });
    responder->answer(answer ? std::move(*answer) : plugin_error("the updater failed: " + answer.error().message));
  });
}

}  // namespace

Plugin updater_plugin() {
  return {"updater", [](App& app) { remove_stale_staging_files(app.plugins().updater_config()); }};
}

void updater_check(App&, PluginHost& host, const Grant&, Invocation& call) {
  // Not a failed check: the page says that this build has no updates.
  if (!updates_configured(host.updater_config())) {
    return call.responder.answer(plugin_error("updates_not_configured", kUpdatesNotConfigured));
  }
  // `host` is captured by reference, so it must outlive the work on the pool.
  on_blocking_pool(call, [&host] {
    auto found = check_for_update(host.updater_config());
    if (!found) {
      log::write_backend_log("Updater", "update check failed error=" + found.error());
      return plugin_error(found.error());
    }
    // Two levels: the outer result says whether the check failed, the inner one whether it found
    // an update. Null tells the page that none is offered.
    if (!*found) return Answer::ok("null");
    UpdateOffer offer;
    offer.current_version = host.updater_config().current_version;
    offer.version = (*found)->release.version;
    offer.date = (*found)->release.pub_date;
    offer.body = (*found)->release.notes;
    offer.raw_json = (*found)->raw_json;
    // Comes after the copies above, because the move leaves the found update's contents
    // unspecified.
    offer.rid = host.add_update(std::move(**found));
    log::write_backend_log("Updater", "update offered version=" + offer.version);
    return Answer::ok(json::to_text(offer));
  });
}

void updater_download_and_install(App&, PluginHost& host, const Grant&, Invocation& call) {
  auto args = plugin_args<InstallArgs>(call);
  if (!args) return;
  // Looked up before the work leaves this thread, so a closed or unknown id is refused at once and
  // the shared pointer keeps the update alive if the page closes the id during the download.
  auto update = host.find_update(args->rid);
  if (!update) return call.responder.answer(plugin_error("the update resource " + std::to_string(args->rid) + " does not exist"));
  on_blocking_pool(call, [&host, update] {
    // The table entry stays whatever the outcome, so the page can try again with the same id until
    // it closes it.
    auto done = download_and_install(host.updater_config(), *update);
    if (!done) {
      log::write_backend_log("Updater", "update install failed version=" + update->release.version + " error=" + done.error());
      return plugin_error(done.error());
    }
    log::write_backend_log("Updater", "update installed version=" + update->release.version);
    return Answer::ok("null");
  });
}

}  // namespace avno::shell
