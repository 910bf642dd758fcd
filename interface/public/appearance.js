// Runs before the page is first drawn: marks the root element light or dark from the owner's
// choice (local storage "appearance": "system", "light" or "dark") and, for "system", the
// system's colour scheme, so that a dark window never shows a white page first. The interface
// takes over from here (interface/foundation/appearance.ts).
(function () {
  var choice = null;
  try { choice = window.localStorage.getItem('appearance'); } catch (e) { /* storage refused */ }
  var dark = choice === 'dark' || (choice !== 'light' && window.matchMedia('(prefers-color-scheme: dark)').matches);
  document.documentElement.setAttribute('data-appearance', dark ? 'dark' : 'light');
})();
