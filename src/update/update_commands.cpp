#include "update/update_commands.h"

#include <memory>

#include "core/host_log.h"

namespace tandrel::update {

namespace {

constexpr const char* kInitFailed = "Updater init failed: ";
constexpr const char* kCheckFailed = "Update check failed: ";
constexpr const char* kNoUpdate = "No update available";
constexpr const char* kInstallFailed = "Download/install failed: ";
constexpr const char* kInstallRunning = "another update is already being installed";

// The work blocks (network, disk), so it runs as a job of the runtime; the job owns everything
// it uses.
void post_job(AsyncRuntime& runtime, std::function<void()> job, const Reply& reply) {
  if (!runtime.post(std::move(job), AsyncRuntime::JobQueue::Updates))
    reply(CommandOutcome::reject(std::string(kInitFailed) + "the application is shutting down"));
}

std::unique_ptr<Updater> make_updater(const UpdaterConfig& config, const Reply& reply,
                                      const Cancellation* cancel) {
  try {
    return std::make_unique<Updater>(config, cancel);
  } catch (const std::exception& e) {
    reply(CommandOutcome::reject(std::string(kInitFailed) + e.what()));
    return nullptr;
  }
}

// The reply, noting the outcome in the log on the way.
Reply logged(const char* what, Reply reply) {
  return [what, reply = std::move(reply)](CommandOutcome outcome) {
    if (!outcome.ok) {
      hostlog::write("update", std::string(what) + " failed: " + outcome.error);
    } else if (outcome.value.is_object() && outcome.value.contains("available")) {
      const bool available = outcome.value.value("available", false);
      hostlog::write("update", std::string(what) + ": " +
                                   (available ? "version " + outcome.value.value("latest_version", std::string()) +
                                                    " is available"
                                              : std::string("no newer version")));
    }
    reply(std::move(outcome));
  };
}

}  // namespace

void run_check_for_update(const UpdaterConfig& config, const Reply& reply, const Cancellation* cancel) {
  auto updater = make_updater(config, reply, cancel);
  if (!updater) return;
  std::optional<Update> update;
  try {
    update = updater->check();
  } catch (const std::exception& e) {
    reply(CommandOutcome::reject(std::string(kCheckFailed) + e.what()));
    return;
  }
  UpdateInfo info;
  if (update) {
    info = {true, update->current_version, update->version, update->notes, update->date};
  } else {
    info = {false, config.current_version, config.current_version, "", ""};
  }
  reply(CommandOutcome::answer(info.to_json()));
}

void run_install_update(const UpdaterConfig& config, const RestartFn& restart, const Reply& reply,
                        const Cancellation* cancel) {
  // Held until the restart: a second install would stage a second copy beside the program.
  InstallSlot slot;
  if (!slot.taken()) {
    reply(CommandOutcome::reject(std::string(kInstallFailed) + kInstallRunning));
    return;
  }
  auto updater = make_updater(config, reply, cancel);
  if (!updater) return;
  std::optional<Update> update;
  try {
    update = updater->check();
  } catch (const std::exception& e) {
    reply(CommandOutcome::reject(std::string(kCheckFailed) + e.what()));
    return;
  }
  if (!update) {
    reply(CommandOutcome::reject(kNoUpdate));
    return;
  }
  Installed installed;
  try {
    installed = updater->download_and_install(*update);
  } catch (const std::exception& e) {
    reply(CommandOutcome::reject(std::string(kInstallFailed) + e.what()));
    return;
  }
  try {
    // Once shutdown has begun the new version waits for the next start: the user asked to quit.
    hostlog::write("update", "version " + update->version + " installed at " + installed.executable.string() +
                                 "; restarting into it");
    if (cancel) {
      cancel->run_unless_cancelled([&] { restart(installed.executable); });
    } else {
      restart(installed.executable);
    }
  } catch (const std::exception& e) {
    std::string why = std::string(kInstallFailed) + "the new version could not be started (" + e.what() + ")";
    if (installed.held) {
      // Held for the restart only (a setup program that was to run once the program had quit):
      // it goes unrun, and nothing was changed.
      installed.held.reset();
      why += "; nothing was changed";
    } else if (installed.previous.empty()) {
      why += "; it stays installed";
    } else {
      // The program that runs this code is the previous version: with its file back in place it
      // simply keeps running, and a later start finds it as before.
      try {
        restore_previous(installed);
        why += "; the previous version was put back and keeps running";
      } catch (const std::exception& restore) {
        why += std::string("; the previous version could not be put back: ") + restore.what();
      }
    }
    reply(CommandOutcome::reject(why));
  }
}

void register_update_commands(CommandRegistry& registry, AsyncRuntime& runtime,
                              UpdaterConfig config, RestartFn restart) {
  auto shared_config = std::make_shared<const UpdaterConfig>(std::move(config));
  auto shared_restart = std::make_shared<const RestartFn>(std::move(restart));

  registry.add({"check_for_update", CommandKind::Async, {}, {},
                [&runtime, shared_config](const Args&, Reply given) {
                  Reply reply = logged("update check", std::move(given));
                  post_job(
                      runtime,
                      [&runtime, shared_config, reply] {
                        run_check_for_update(*shared_config, reply, &runtime.cancellation());
                      },
                      reply);
                }});
  registry.add({"install_update", CommandKind::Async, {}, {},
                [&runtime, shared_config, shared_restart](const Args&, Reply given) {
                  Reply reply = logged("update install", std::move(given));
                  hostlog::write("update", "install asked for");
                  post_job(
                      runtime,
                      [&runtime, shared_config, shared_restart, reply] {
                        run_install_update(*shared_config, *shared_restart, reply,
                                           &runtime.cancellation());
                      },
                      reply);
                }});
}

void register_update_commands(CommandRegistry& registry, AsyncRuntime& runtime) {
  register_update_commands(registry, runtime, UpdaterConfig::compiled_in(), exec_restart);
}

}  // namespace tandrel::update
