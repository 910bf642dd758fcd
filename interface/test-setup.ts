import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';
import { HOST_MARKER } from './foundation/host';
import { resetReachability } from './foundation/reachability';

afterEach(() => {
  cleanup();
  localStorage.clear();
  // A fake host object placed by one test must not leak into the next.
  delete (window as unknown as Record<string, unknown>)[HOST_MARKER];
  // Neither a probe nor a count of resumes carries over into the next test.
  resetReachability();
});
