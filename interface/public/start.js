// Starts the interface once the window shows the entry page's own drawing (the brand): applies
// the interface's stylesheet (this tag's data-style) and then runs its entry script (data-entry).
// WebKit reads every stylesheet in the head and runs a script that has arrived before it draws
// anything, so the brand would otherwise wait for both. A page that draws no frame (a tab in the
// background) starts after a short while all the same.
(function () {
  var tag = document.currentScript;
  var style = tag && tag.getAttribute('data-style');
  var entry = tag && tag.getAttribute('data-entry');
  if (!entry) return;
  var started = false;
  function run() {
    var script = document.createElement('script');
    script.type = 'module';
    script.crossOrigin = '';
    script.src = entry;
    document.body.appendChild(script);
  }
  function start() {
    if (started) return;
    started = true;
    if (!style) return run();
    var link = document.createElement('link');
    link.rel = 'stylesheet';
    link.href = style;
    // The interface is drawn with its stylesheet in place; without one it still runs.
    link.onload = run;
    link.onerror = run;
    document.head.appendChild(link);
  }
  window.requestAnimationFrame(function () { window.setTimeout(start, 0); });
  window.setTimeout(start, 300);
})();
