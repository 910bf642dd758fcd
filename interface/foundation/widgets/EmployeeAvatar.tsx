import { EmployeeStatusDot } from './EmployeeStatusBadge';

/** First character of the name, "AI" when the name is empty. */
export function avatarText(name: string | null | undefined): string {
  const first = Array.from(name ?? '')[0];
  return first === undefined ? 'AI' : first;
}

const SIZES = {
  sm: 'h-10 w-10 text-sm',
  md: 'h-11 w-11 text-base',
  lg: 'h-12 w-12 text-lg',
} as const;

/** Round avatar with the first character of the name and, optionally, a status dot. */
export function EmployeeAvatar({
  name, status, size = 'md',
}: { name: string | null | undefined; status?: string | null; size?: keyof typeof SIZES }) {
  return (
    <div className="relative shrink-0">
      <div
        className={`flex items-center justify-center rounded-full bg-gradient-to-br from-blue-500 to-indigo-500 font-semibold text-white ${SIZES[size]}`}
        aria-hidden
      >
        {avatarText(name)}
      </div>
      {status !== undefined && <EmployeeStatusDot status={status} className="absolute -right-0.5 -bottom-0.5" />}
    </div>
  );
}
