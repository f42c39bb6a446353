import { useEffect } from "preact/hooks";

export const NOTIFICATION_MS = 2600;

export interface NotificationToastProps {
  notification: string | undefined;
  onDismiss(): void;
}

/** The first queued notification, removed 2600 ms after it became first. */
export function NotificationToast({ notification, onDismiss }: NotificationToastProps) {
  useEffect(() => {
    if (notification === undefined) return;
    const timer = setTimeout(onDismiss, NOTIFICATION_MS);
    return () => clearTimeout(timer);
  }, [notification]);

  if (notification === undefined) return null;
  return (
    <div class="toast toast-notification" role="status">
      <span class="toast-dot toast-dot-notification" aria-hidden="true" />
      <div class="toast-text toast-notification-text">{notification}</div>
      <button type="button" class="toast-close" aria-label="Dismiss notification" onClick={onDismiss}>
        ×
      </button>
    </div>
  );
}
