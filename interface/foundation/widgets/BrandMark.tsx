/** The product mark: the accent tile with the white "T" of the application icon. */
export function BrandMark({ className = 'h-7 w-7' }: { className?: string }) {
  return (
    <svg viewBox="0 0 256 256" className={className} aria-hidden>
      <rect x="8" y="8" width="240" height="240" rx="56" fill="rgb(37,99,235)" />
      <rect x="56" y="64" width="144" height="36" rx="18" fill="#fff" />
      <rect x="110" y="64" width="36" height="132" rx="18" fill="#fff" />
      <circle cx="188" cy="178" r="20" fill="#fff" fillOpacity="0.55" />
    </svg>
  );
}
