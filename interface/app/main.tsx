import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './styles.css';
import { App } from './App';
import { followAppearance } from '../foundation/appearance';
import { prefetchOnceSignedIn } from './lazyView';
import { frame, views } from './views';
import { useSessionStore } from '../foundation/session';
import { forwardPageLog } from '../foundation/pageLog';

followAppearance();
// Inside the desktop window the console's warnings and errors also go to the host's log.
forwardPageLog();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);

// Signed out, nothing but the sign-in page is fetched. With a session the frame's code comes at
// once, and the views' while nothing else happens.
prefetchOnceSignedIn(
  () => {
    const s = useSessionStore.getState();
    return s.isLoggedIn || s.expired;
  },
  (changed) => useSessionStore.subscribe(changed),
  frame,
  Object.values(views),
);
