// How an update ends the program on a system where the setup program replaces the files only
// once the program has ended (Windows). The window shell sets the hook; the update layer calls it
// from a worker thread once a verified setup program is ready to run.
#pragma once

#include <functional>

namespace tandrel::update {

// Lets the setup program run. Called at most once, on the UI thread, after the program has
// quit; destroyed without being called, it ends the setup program unrun.
using StartInstaller = std::function<void()>;

// The shell's side: from any thread, asks the UI thread to quit the way "Quit" does (tray icon
// removed, web view closed, queued work such as secret saves finished) and then to run `start`
// and end normally. A quit that has begun already wins: `start` is then dropped.
using QuitForUpdate = std::function<void(StartInstaller start)>;

// Sets (or with an empty hook, clears) the shell's hook.
void set_quit_for_update(QuitForUpdate hook);

// Hands `start` to the shell's hook. Returns false, dropping `start`, when no shell has set one
// (tandrel-invoke, tests): the caller reports that the program cannot end for the update.
bool quit_for_update(StartInstaller start);

}  // namespace tandrel::update
