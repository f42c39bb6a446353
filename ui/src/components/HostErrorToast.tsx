export interface HostErrorToastProps {
  error: string | undefined;
  onDismiss(): void;
}

/** The first queued error; it stays until dismissed. */
export function HostErrorToast({ error, onDismiss }: HostErrorToastProps) {
  if (error === undefined) return null;
  return (
    <div class="toast toast-error" role="alert">
      <span class="toast-dot toast-dot-error" aria-hidden="true" />
      <div class="toast-body">
        <div class="toast-caption">Host Error</div>
        <div class="toast-text selectable">{error}</div>
      </div>
      <button type="button" class="toast-close" aria-label="Dismiss error" onClick={onDismiss}>
        ×
      </button>
    </div>
  );
}
