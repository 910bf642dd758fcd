// A stand-in for the WebView2 runtime and its loader, for tests only (never installed, never
// shipped). It is built as a DLL and placed as `WebView2Loader.dll` beside a copy of the shipped
// tandrel-desktop.exe in a test folder; the program then runs under Wine as it would on Windows,
// with this in place of Edge. There is no browser behind it: pages are "loaded" by fetching their
// document through the program's own handlers and recording it.
//
// Exports: CreateCoreWebView2EnvironmentWithOptions, CreateCoreWebView2Environment,
// GetAvailableCoreWebView2BrowserVersionString(WithOptions), CompareBrowserVersions.
//
// Documented behaviours it reproduces (WebView2 Win32 reference):
//   - Completion handlers (environment, controller, AddScriptToExecuteOnDocumentCreated,
//     ExecuteScript) and events run on the UI thread, posted to its message queue: never from
//     inside the call that caused them.
//   - The environment is created asynchronously; CreateCoreWebView2Controller creates a child
//     window of the given parent (it takes the focus on MoveFocus and follows Bounds and
//     IsVisible). IsVisible is TRUE after creation. Controller2's DefaultBackgroundColor is
//     stored (default opaque white).
//   - Custom scheme registrations are read from ICoreWebView2EnvironmentOptions4; only those
//     schemes (and http/https through filters) reach WebResourceRequested, and only when a filter
//     added with AddWebResourceRequestedFilter matches the address and the resource context.
//   - A response's Content stream is read like the runtime does: IStream::Read, from a thread
//     that is not the UI thread (the stream must be agile), until it answers S_FALSE or no bytes.
//   - A navigation raises, in this order and each in its own turn of the message loop:
//     NavigationStarting, SourceChanged, ContentLoading, DOMContentLoaded, NavigationCompleted,
//     with one NavigationId. NavigateToString raises NavigationStarting with a `data:` address
//     (text/html, UTF-8, base64) and its document's Source is about:blank. A navigation cancelled
//     in NavigationStarting raises NavigationCompleted with IsSuccess FALSE and
//     COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED; a document answered with status >= 400
//     completes with IsSuccess FALSE.
//   - Event arguments are valid only during the event (no deferrals are taken by the program):
//     a call on them afterwards is recorded as a fault.
//   - WebMessageReceived comes from the top-level document only, with its Source; a message
//     from an iframe goes to that frame's ICoreWebView2Frame, never to the web view's handlers
//     (the stand-in creates no frame objects, so such a message reaches no handler at all).
//     TryGetWebMessageAsString fails with E_INVALIDARG for a message posted as JSON.
//   - ProcessFailed: RENDER_PROCESS_EXITED (the page is gone; a new render process shows the
//     runtime's error page in the view, at the same Source, before the event is raised; the view
//     stays usable and the app may Reload or Navigate, which replaces the error page, or leave it),
//     RENDER_PROCESS_UNRESPONSIVE (the page stays as it is),
//     BROWSER_PROCESS_EXITED (every view of that environment moves to the Closed state by itself
//     once the event has been raised; the app creates a new environment and controller). The failed browser's processes end a moment
//     later (400 ms here): then the environment raises BrowserProcessExited; until then a new
//     environment on the same user-data folder completes with HRESULT_FROM_WIN32(ERROR_INVALID_STATE). The stand-in's own choice where the
//     documentation says nothing: on such a view, property reads (get_*) still answer the last
//     values, other calls but Close fail with HRESULT_FROM_WIN32(ERROR_INVALID_STATE).
//   - After ICoreWebView2Controller::Close, the controller, its web view and settings answer
//     HRESULT_FROM_WIN32(ERROR_INVALID_STATE); Close releases every event handler.
//   - NewWindowRequested: when not Handled and no NewWindow is given, the runtime opens a popup
//     of its own (recorded). PermissionRequested: the state the app leaves is applied (DEFAULT
//     counts as asked). DownloadStarting: Cancel stops the download.
//   - The loader reads WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS (and WEBVIEW2_BROWSER_EXECUTABLE_FOLDER,
//     WEBVIEW2_USER_DATA_FOLDER, WEBVIEW2_RELEASE_CHANNEL_PREFERENCE) from the process
//     environment; when set, they take precedence over what the program passes. The browser
//     arguments in effect are recorded.
//   - WebView2 objects belong to the STA UI thread that created the environment.
//
// Not reproduced: any rendering, script execution or DOM (the bridge script is recorded, not run;
// ExecuteScript answers "null"); iframes' own navigations; deferrals; cookies, DevTools protocol,
// printing, host objects and the other interfaces the program does not use (their methods exist
// in every vtable and answer E_NOTIMPL, recorded as NOTIMPL); the browser process's own timing.
//
// What it checks, recorded as FAIL lines in the log: an event or completion handler of the
// program that takes longer than 50 ms (the runtime holds every other event meanwhile); a call
// from a thread other than the UI thread, or before COM joined an STA; a call on a controller, view or settings after Close
// (remove_* aside); a call on event arguments after their event; Release of an object already
// released to zero; and, at process end (DLL_PROCESS_DETACH) or on the `report` command, every
// object handed out and not released (LEAK lines). Objects are never freed, so an extra Release
// is caught instead of touching freed memory.
//
// Files, beside the DLL:
//   standin.cfg   read at the first call, optional: lines `key=value`
//                   environment=sync:<hresult>|async:<hresult>  environment creation fails so
//                   controller=async:<hresult>                  controller creation fails so
//                   version=<text>                              the runtime version reported
//   standin.log   one line per call, event and check (`<ms> <kind> <text>`); kinds: call, event,
//                 NOTIMPL, FAIL, LEAK, note, report, end
//   standin.port  the control channel's TCP port on 127.0.0.1, written once it listens
//
// Control channel: one request per line, fields separated by TAB; the answer is lines of
// `key=value`, ended by a line `.`. Texts in answers are escaped (\\, \n, \t, \r).
//   state                        view, focus, visibility, bounds, document, counts; crashed=1
//                                while no document of the program's is alive, error_page=1 while
//                                the runtime's error page is shown
//   request <uri> [context] [origin]  a subresource fetch: WebResourceRequested, then status=,
//                                reason=, header=Name: value..., body=<hex>, or handled=0; with an
//                                origin (a fetch or module script's Origin header) a custom
//                                scheme's AllowedOrigins must list it, else handled=0 refused=origin
//   navigate <uri>               a navigation the page starts (a link or location change)
//   contextmenu <editable|selection|page>  a right click there: ContextMenuRequested with the
//                                runtime's default items (unlocalised names); answers handled=
//                                and shown=<names, "-" for a separator, "|" between>
//   pushstate <uri>              history.pushState: SourceChanged (IsNewDocument FALSE), then
//                                HistoryChanged; another origin answers error=SecurityError
//   message <source> <top|iframe> <text>         window.chrome.webview.postMessage(text)
//   message-json <source> <json>                 postMessage of an object
//   message-then-reload <source> <text>          a message, then in the same turn a new
//                                                document at the same address (its
//                                                NavigationStarting, SourceChanged, ContentLoading)
//   messages                     what the program posted to the page since the last read:
//                                posted=<doc> <string|json> <text>
//   fail <render|browser|unresponsive>
//   focus <in|out>               the user clicks into the page / focus goes elsewhere
//   open <uri>                   window.open
//   permission <kind-number>     a permission request; answers state=
//   download <uri>               a download; answers cancelled=
//   report                       the live objects (live=, LEAK lines) and failures=
#pragma once

namespace standin {

inline constexpr const char* kConfigFile = "standin.cfg";
inline constexpr const char* kLogFile = "standin.log";
inline constexpr const char* kPortFile = "standin.port";

}  // namespace standin
