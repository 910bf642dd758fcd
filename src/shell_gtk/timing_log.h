// The start-up timing log: with TANDREL_TIMING_LOG=1 in the environment the host writes one line
// per start phase to stderr, as milliseconds since the process started:
//
//   tandrel-timing    212.412 ms  GTK ready
//
// Host phases are marked where they happen; the page's own (DOMContentLoaded, first paint, first
// contentful paint, the first frame with the interface's content) come from a small script
// injected only while the log is on. Off, every call here costs one branch.
#pragma once

#include <string_view>

#include <webkit2/webkit2.h>

namespace tandrel::shell::timing {

bool enabled();

// Logs `phase` at the current time.
void mark(std::string_view phase);

// Logs a bridge call's arrival ("bridge: NAME"): the interval between two calls that the page
// makes one after the other is the round trip the page sees.
void bridge_call(std::string_view command);

// Marks the web process launch, the load's stages and the first draw of `view`, and collects the
// page's own timings through `content`. Does nothing when the log is off.
void watch(WebKitWebContext* context, WebKitWebView* view, WebKitUserContentManager* content);

}  // namespace tandrel::shell::timing
