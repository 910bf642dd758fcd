import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './styles.css';
import { App } from './App';
import { followAppearance } from '../foundation/appearance';
import { prefetchWhenIdle } from './lazyView';
import { views } from './views';

followAppearance();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);

// Once the first page is up, the other views' code is fetched while nothing else happens.
prefetchWhenIdle(Object.values(views));
