import { Loader2 } from 'lucide-react';

/** The spinner shown by a button or panel while its request runs. */
export function Spinner({ className = 'h-4 w-4' }: { className?: string }) {
  return <Loader2 className={`animate-spin ${className}`} aria-label="加载中" />;
}
