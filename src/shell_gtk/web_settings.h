// The web view's rendering and the WebKit features this app leaves off: the interface is one
// local document of forms and lists, with no media, WebGL, WebAudio or back/forward page cache.
#pragma once

#include <webkit2/webkit2.h>

#include "shell_gtk/rendering_policy.h"

namespace tandrel::shell {

// Reads TANDREL_RENDERING and WEBKIT_DISABLE_DMABUF_RENDERER and prepares WebKit's environment;
// call before GTK or WebKit start (the web process inherits it). Prints a note on stderr when
// TANDREL_RENDERING is not understood.
RenderingPolicy prepare_rendering();

// Call right after GTK has started: takes back what only GTK's start was to see (GDK_GL), so that
// web processes inherit the user's own environment.
void rendering_started(const RenderingPolicy& policy);

// A web context on `manager` with the cache model of a single local document viewer and the web
// process's memory-pressure thresholds. The caller owns the result.
WebKitWebContext* new_web_context(WebKitWebsiteDataManager* manager);

// The view's settings: hardware acceleration by `policy`, unused features off.
void tune_web_settings(WebKitSettings* settings, const RenderingPolicy& policy);

}  // namespace tandrel::shell
