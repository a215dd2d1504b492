export function BrandMark({ size = 24 }: { size?: number }) {
  return (
    <svg aria-hidden="true" width={size} height={size} viewBox="0 0 28 28">
      <rect x="3" y="5" width="22" height="4" rx="2" fill="var(--accent)" />
      <rect x="3" y="12" width="16" height="4" rx="2" fill="var(--ink)" opacity="0.9" />
      <rect x="3" y="19" width="10" height="4" rx="2" fill="var(--ink)" opacity="0.35" />
    </svg>
  );
}
