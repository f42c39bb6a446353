/** The maker's small two-part mark. */
export function Logo() {
  return (
    <svg class="logo" viewBox="0 0 17 20" width="17" height="20" aria-hidden="true">
      <path d="M1 1 L8 1 L8 19 L1 19 Z" fill="#ffffff" />
      <path d="M10 1 L16 10 L10 19 Z" fill="#ffffff" />
    </svg>
  );
}
