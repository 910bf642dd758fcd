/*
 * Adds the choose_folder command, which lets the page ask for a directory through the system's
 * picker. The handler refuses a second concurrent call, settles the title and posts the rest; the
 * posted task shows the picker on the UI thread and then replies. A chosen folder answers its
 * path, cancelling answers null, and a picker that fails rejects.
 */
#include "shell_windows/folder_dialog.h"

#include <shobjidl.h>
#include <wrl/client.h>

#include <memory>
#include <string>
#include <utility>

#include "shell_windows/wide.h"

namespace tandrel::shell_windows {

namespace {

using Microsoft::WRL::ComPtr;

// Set when a call is accepted, before its picker is shown, so a call arriving in between is
// refused too.
bool g_dialog_open = false;

// Runs the modal picker; null when cancelled.
CommandOutcome pick_folder(HWND owner, const std::string& title) {
  ComPtr<IFileOpenDialog> dialog;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog)))) {
    return CommandOutcome::reject("The folder dialog could not be opened");
  }
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  // Adds to the dialog's default options instead of replacing them. FOS_FORCEFILESYSTEM limits the
  // choice to items with a file system path, which SIGDN_FILESYSPATH below needs.
  dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR);
  dialog->SetTitle(widen(title).c_str());
  const HRESULT shown = dialog->Show(owner);
  // Cancelling is a failed HRESULT too, so it is tested before FAILED, which would turn it into a
  // rejection.
  if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return CommandOutcome::answer(nullptr);
  ComPtr<IShellItem> item;
  if (FAILED(shown) || FAILED(dialog->GetResult(&item))) {
    return CommandOutcome::reject("The folder dialog could not be opened");
  }
  PWSTR path = nullptr;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path) {
    return CommandOutcome::answer(nullptr);
  }
  // The shell allocated the path with COM's task allocator; it is converted before being freed.
  std::string utf8 = narrow(path);
  CoTaskMemFree(path);
  return CommandOutcome::answer(std::move(utf8));
}

}  // namespace

void register_folder_dialog(CommandRegistry& registry, Application& app) {
  registry.add({"choose_folder", CommandKind::Async, {{"title", ArgType::OptionalText}}, {},
                [&app](const Args& args, Reply reply) {
                  if (g_dialog_open) {
                    reply(CommandOutcome::reject("A folder dialog is already open"));
                    return;
                  }
                  g_dialog_open = true;
                  // After the bridge has taken the call: the picker runs its own modal loop.
                  auto shared = std::make_shared<Reply>(std::move(reply));
                  const auto& given = args.text("title");
                  // A missing, empty or overlong title gives way to the default whole; it is never
                  // cut short.
                  std::string title = given && !given->empty() && given->size() <= kMaxFolderDialogTitle
                                          ? *given
                                          : std::string(kFolderDialogTitle);
                  app.post([&app, shared, title = std::move(title)] {
                    CommandOutcome outcome = pick_folder(app.find_window(app.config().label), title);
                    // Cleared before the reply, so a new call prompted by the answer is not
                    // refused.
                    g_dialog_open = false;
                    (*shared)(std::move(outcome));
                  });
                }});
}

}  // namespace tandrel::shell_windows
