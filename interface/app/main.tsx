import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './styles.css';
import { App } from './App';
import { prefetchWhenIdle } from './lazyView';
import { views } from './views';
import { forwardPageLog } from '../foundation/pageLog';

// Inside the desktop window the console's warnings and errors also go to the host's log.
forwardPageLog();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);

// Once the first page is up, the other views' code is fetched while nothing else happens.
prefetchWhenIdle(Object.values(views));
