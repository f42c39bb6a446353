/** An ordered list of distinct, non-empty texts (errors or notifications). */
export function enqueueText(queue: readonly string[], text: string): readonly string[] {
  if (text === "" || queue.includes(text)) return queue;
  return [...queue, text];
}

export function dismissFirst(queue: readonly string[]): readonly string[] {
  return queue.slice(1);
}

/** A rejection as the text shown to the user: "Error: " and the message for an error object. */
export function rejectionText(reason: unknown): string {
  if (reason instanceof Error) return `Error: ${reason.message}`;
  if (typeof reason === "string") return reason;
  return String(reason);
}
