/**
 * A message that stays at the top of the manager's sidebar without blocking anything: a fixed
 * sentence, then the reason the system gave, if any.
 */
export function Notice({ message, reason }: { message: string; reason?: string | null }) {
  return (
    <div class="notice" role="alert">
      {message}
      {reason ? <span class="notice__reason"> ({reason})</span> : null}
    </div>
  );
}
